/*
 * Starts and restarts the screen capture session kept in a `CaptureRecord`.
 * `ensure_capture_session` leaves a live session alone and applies the restart throttle. It then
 * stops the old session, resets the shared pipeline status, opens the primary monitor and probes
 * capture capabilities on a worker thread. Finally it starts capture with a `FrameHandler` as the
 * frame callback. A start refused over an optional setting is retried with that setting switched
 * off. Each failure goes through `start_failed`, which records its text for later throttled
 * refusals.
 */
#include "capture/capture_session.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "capture/frame_handler.h"
#include "platform/diagnostics.h"
#include "wgc_compat/wgc_capabilities.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;

// Whole seconds are compared. After 4.9 s the count is 4, so the start is still throttled; after
// 5.0 s it is not.
constexpr std::int64_t kRestartThrottleSeconds = 5;

bool within_throttle(const std::optional<platform::MonoTime>& since, platform::MonoTime now) {
  // With no earlier start recorded, nothing is throttled.
  if (!since) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *since).count() <
         kRestartThrottleSeconds;
}

// These words fill the settings' list of rejected options, which shows up in the startup report.
std::string_view option_name(platform::CaptureOption option) {
  switch (option) {
    case platform::CaptureOption::Cursor:
      return "cursor";
    case platform::CaptureOption::Border:
      return "border";
    case platform::CaptureOption::MinimumUpdateInterval:
      return "minimum-update-interval";
    case platform::CaptureOption::DirtyRegion:
      return "dirty-region";
    case platform::CaptureOption::SecondaryWindows:
      break;
  }
  return "secondary-windows";
}

// The switch of a refused option, or null when the option has none (secondary windows).
bool* option_switch(WgcSettings& settings, platform::CaptureOption option) {
  switch (option) {
    case platform::CaptureOption::Cursor:
      return &settings.cursor_on;
    case platform::CaptureOption::Border:
      return &settings.border_off;
    case platform::CaptureOption::MinimumUpdateInterval:
      return &settings.min_interval_on;
    case platform::CaptureOption::DirtyRegion:
      return &settings.dirty_region_on;
    // Secondary windows have no switch, so a refusal of that option cannot be retried and ends the
    // start as a failure.
    case platform::CaptureOption::SecondaryWindows:
      break;
  }
  return nullptr;
}

// The multithreaded-apartment usage is taken first and stored in `settings`. If it fails, the
// capabilities are reported as unknown, carrying the hex code, rather than failing the start.
WgcCapabilities query_capabilities(WgcSettings& settings, const DesktopServices& services) {
  auto usage = services.screen->increment_mta_usage();
  if (!usage.ok()) {
    return unknown_capabilities("CoIncrementMTAUsage [" + platform::hex_code(usage.error().code) +
                                "]: " + usage.error().text);
  }
  settings.mta_usage = std::move(usage.value());

  auto answer = std::make_shared<WgcCapabilities>();
  // The probe runs on its own thread, joined at once, so this call blocks until the probe ends.
  // The answer travels back through the shared pointer the lambda captured.
  auto started = services.threads->start("wgc-capabilities", [answer, screen = services.screen] {
    auto queries = screen->capability_queries();
    *answer = probe_wgc_capabilities(*queries);
  });
  if (!started.ok()) return unknown_capabilities("capability-worker-start-failed");
  // A join that reports false is reported as a panic of the worker.
  if (!started.value()->join()) return unknown_capabilities("capability-worker-panic");
  return std::move(*answer);
}

// A start that failed: said on the diagnostics line at once (no browser may be watching, and
// the console host has nowhere else to say it), kept for the throttle's refusals, returned.
Status start_failed(CaptureRecord& record, std::string message) {
  platform::write_diagnostic_line("capture: " + message);
  record.last_start_error = message;
  return make_error(std::move(message));
}

}  // namespace

std::string primary_monitor_error_text(const platform::SystemError& error) {
  // Joins the error's text and detail with "; ".
  return "[capture/monitor-primary] 无法打开主显示器：" + error.text + "; " + error.detail;
}

bool capture_session_alive(const CaptureRecord& record) {
  // A session that exists counts as alive only while it has a thread and that thread has not
  // finished.
  return record.capture_session && record.capture_session->has_thread() &&
         !record.capture_session->finished();
}

// The width is capped and rounded down to even, and the height is scaled by the same ratio only
// when the cap applied. For example, cap 1920 with 2560x1440 gives 1920x1080, while 1365x767 gives
// 1364x766 unscaled. The 64-bit product avoids overflow, and a zero side becomes 2.
EvenSize even_target_size(std::uint32_t jpeg_width, std::uint32_t width, std::uint32_t height) {
  std::uint32_t w = std::min(jpeg_width, width) & ~1u;
  std::uint32_t h =
      width > jpeg_width ? static_cast<std::uint32_t>(std::uint64_t{w} * height / width) : height;
  h &= ~1u;
  if (w == 0) w = 2;
  if (h == 0) h = 2;
  return {w, h};
}

Status ensure_capture_session(CaptureRecord& record, bool announce,
                              const DesktopServices& services) {
  // A live session returns before any throttle timestamp is touched.
  if (capture_session_alive(record)) return {};

  const platform::MonoTime now = services.clock->now();
  // Announced starts are throttled on the time of any start. Quiet starts keep their own
  // timestamp, so pulls retry at most once per 5 seconds and report success in between.
  if (announce) {
    if (within_throttle(record.capture_started_at, now)) {
      // After a failed start the browser is told why as well; the restart text alone would
      // hide a cause that lasts (no X server at all) behind a promise of a restart.
      if (record.last_start_error) {
        return make_error(std::string(kCaptureRestarting) + "（" + *record.last_start_error + "）");
      }
      return make_error(std::string(kCaptureRestarting));
    }
  } else {
    if (within_throttle(record.quiet_restart_at, now)) return {};
    record.quiet_restart_at = now;
  }
  // Set before the attempt, so a failed start throttles the next one as well.
  record.capture_started_at = now;

  bool replaced = false;
  std::optional<std::string> stop_error;
  if (record.capture_session) {
    // The old session is moved out before it is stopped, so the record holds none if a later step
    // fails.
    auto old = std::move(record.capture_session);
    replaced = true;
    if (Status stopped = old->stop(); !stopped.ok()) {
      stop_error = "WGC/DXGI access lost: " + stopped.error_text();
    }
  }

  // Counters and errors start afresh with each session, but the GPU request survives. The pipeline
  // shows the requested path until a handler falls back.
  if (auto status = record.pipeline_status->lock()) {
    const bool requested = status->requested_gpu;
    *status = CapturePipelineStatus{};
    status->requested_gpu = requested;
    status->pipeline = requested ? CapturePipeline::GpuReadback : CapturePipeline::Cpu;
  }

  auto monitor = services.screen->primary_monitor();
  if (!monitor.ok()) {
    std::string message = primary_monitor_error_text(monitor.error());
    if (auto status = record.pipeline_status->lock()) {
      add_saturating(status->capture_frame_errors);
      status->last_capture_error = message;
    }
    return start_failed(record, std::move(message));
  }
  // A size that cannot be read becomes 0, which `even_target_size` turns into 2.
  const std::uint32_t monitor_width = services.screen->display_width(monitor.value()).value_or(0);
  const std::uint32_t monitor_height = services.screen->display_height(monitor.value()).value_or(0);

  WgcSettings settings;
  // The rate is clamped to 1..60: 0 becomes 1 and 120 becomes 60.
  settings.fps = record.fps == 0 ? 1 : std::min(record.fps, 60u);
  settings.capabilities = query_capabilities(settings, services);
  // Each switch starts on only when its capability is known to be supported.
  settings.cursor_on = settings.capabilities.cursor_supported == true;
  settings.border_off = settings.capabilities.border_supported == true;
  settings.min_interval_on = settings.capabilities.min_interval_supported == true;
  settings.dirty_region_on = settings.capabilities.dirty_region_supported == true;

  // Each pass builds a new handler and tries a start. The only way around again is a refused
  // option whose switch was still on and is now turned off, so at most four retries happen.
  for (;;) {
    if (auto status = record.pipeline_status->lock()) {
      status->wgc_startup = wgc_settings_report(settings);
    }
    const EvenSize target = even_target_size(record.jpeg_width, monitor_width, monitor_height);

    FrameHandlerConfig config;
    // Whole milliseconds: at 30 fps a frame 31 ms after the last one is taken, 30 ms is not.
    config.frame_interval = std::chrono::milliseconds(1000 / std::max(record.fps, 1u));
    config.latest_frame = record.latest_frame;
    config.frame_demand = record.frame_demand;
    config.pipeline_status = record.pipeline_status;
    config.target_width = target.width;
    config.target_height = target.height;
    config.gpu_pipeline = record.gpu_pipeline;
    auto handler = std::make_shared<FrameHandler>(std::move(config), *services.clock);

    platform::CaptureSettings capture_settings;
    capture_settings.monitor = monitor.value();
    capture_settings.cursor_on = settings.cursor_on;
    capture_settings.border_off = settings.border_off;
    capture_settings.min_interval_on = settings.min_interval_on;
    capture_settings.dirty_region_on = settings.dirty_region_on;
    capture_settings.fps = settings.fps;

    platform::CaptureStart started = services.screen->start_capture(
        capture_settings,
        [handler](platform::CapturedFrame& frame) { handler->handle_captured_frame(frame); });

    // On success, the record takes the monitor's size and the session, and the cause of the last
    // failure is cleared. A restart is counted only when an old session was replaced.
    if (auto* session = std::get_if<std::unique_ptr<platform::CaptureSession>>(&started)) {
      record.capture_width = monitor_width;
      record.capture_height = monitor_height;
      record.capture_session = std::move(*session);
      record.last_start_error.reset();
      if (replaced) {
        if (auto status = record.pipeline_status->lock()) {
          add_saturating(status->capture_restart_count);
          status->last_capture_error =
              stop_error.value_or("WGC/DXGI capture session ended; session recreated");
        }
      }
      return {};
    }

    if (auto* refused = std::get_if<platform::OptionRefused>(&started)) {
      bool* on = option_switch(settings, refused->option);
      if (on != nullptr && *on) {
        *on = false;
        settings.rejected_options.emplace_back(option_name(refused->option));
        const std::string line = "capture: optional WGC setting rejected; retrying with " +
                                 wgc_settings_report(settings).dump();
        platform::write_diagnostic_line(line);
        continue;
      }
    }

    // Either a system error or an option that could not be switched off reaches this point, and
    // both become one failure text.
    std::string text, detail;
    if (auto* error = std::get_if<platform::SystemError>(&started)) {
      text = error->text;
      detail = error->detail;
    } else {
      const auto option = option_name(std::get<platform::OptionRefused>(started).option);
      text = "capture option unsupported: " + std::string(option);
      detail = text;
    }
    std::string message = "[capture/wgc-start] 无法启动屏幕采集线程：" + text + "; " + detail;
    if (auto status = record.pipeline_status->lock()) {
      add_saturating(status->capture_frame_errors);
      status->last_capture_error = message;
    }
    return start_failed(record, std::move(message));
  }
}

}  // namespace vantorine
