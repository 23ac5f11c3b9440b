#include "native/capture_warmup.h"

#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

constexpr std::string_view kBeginJpeg = R"({"type":"begin","format":"jpeg"})";
constexpr std::string_view kStatus = R"({"type":"status"})";
constexpr std::string_view kFrame = R"({"type":"frame"})";
constexpr std::string_view kEnd = R"({"type":"end"})";

// "displayWidth" and "displayHeight" count when they are non-negative integers; their low
// 32 bits are taken.
std::uint32_t dimension(const nlohmann::json& status, const char* name) {
  const auto member = status.find(name);
  if (member == status.end()) return 0;
  if (member->is_number_unsigned()) {
    return static_cast<std::uint32_t>(member->get<std::uint64_t>());
  }
  if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(member->get<std::int64_t>());
  }
  return 0;
}

// A status reply counts only as a JSON object whose "ready" is the boolean true.
std::optional<nlohmann::json> ready_status(
    const vantorine::Result<std::vector<std::uint8_t>>& reply) {
  if (!reply.ok()) return std::nullopt;
  nlohmann::json status = nlohmann::json::parse(reply.value(), nullptr, false);
  if (!status.is_object()) return std::nullopt;
  const auto ready = status.find("ready");
  if (ready == status.end() || !ready->is_boolean() || !ready->get<bool>()) return std::nullopt;
  return status;
}

}  // namespace

WarmupCell::WarmupCell(const CaptureState& initial) {
  if (auto record = record_.lock()) record->state = initial;
}

bool WarmupCell::publish(CaptureState state) {
  auto record = record_.lock();
  if (!record || record->closed) return false;
  record->state = std::move(state);
  return true;
}

void WarmupCell::close(CaptureState state) {
  auto record = record_.lock();
  if (!record) return;
  record->state = std::move(state);
  record->closed = true;
}

std::optional<CaptureState> WarmupCell::read() {
  auto record = record_.lock();
  if (!record) return std::nullopt;
  return record->state;
}

CaptureReady ready_capture_size(const nlohmann::json& status, std::uint32_t jpeg_width_cap,
                                std::uint32_t fps) {
  const std::uint32_t width = dimension(status, "displayWidth");
  const std::uint32_t height = dimension(status, "displayHeight");
  if (width > jpeg_width_cap && height > 0) {
    // In 64 bits: height x cap does not fit 32 bits for large displays. The quotient is below
    // `height`, because width > cap.
    const std::uint64_t scaled =
        (std::uint64_t{height} * jpeg_width_cap + width / 2) / std::uint64_t{width};
    return CaptureReady{jpeg_width_cap, static_cast<std::uint32_t>(scaled), fps};
  }
  return CaptureReady{width, height, fps};
}

void capture_warmup(vantorine::WarmupPath& backend, WarmupCell& cell, std::uint32_t fps,
                    std::uint32_t jpeg_width, const WarmupTiming& timing,
                    const std::function<void(std::string_view)>& error_line) {
  const auto active = [&cell] { return cell.sharing_active.load(); };
  if (!active() || backend.browser_owns_desktop()) return;

  auto begun = backend.warmup_desktop_request(kBeginJpeg);
  if (!begun.ok()) {
    const std::string first = begun.error_text();
    if (backend.browser_owns_desktop() || !active()) return;
    begun = backend.warmup_desktop_request(kBeginJpeg);
    if (!begun.ok()) {
      if (backend.browser_owns_desktop() || !active()) return;
      std::string text =
          "屏幕采集启动失败：首次预热(jpeg)：" + first + "；JPEG 重试：" + begun.error_text();
      if (error_line) error_line("capture warmup failed: " + text);
      cell.publish(CaptureFailed{std::move(text)});
      return;
    }
  }

  const vantorine::platform::MonoTime deadline = timing.clock->now() + kWarmupLimit;
  while (true) {
    // A browser's session owns the capture from now on: no "end" that would close its stream.
    if (backend.browser_owns_desktop()) return;
    if (!active()) break;
    if (auto status = ready_status(backend.warmup_desktop_request(kStatus))) {
      // The stream stays open, so the first browser finds the capture warm.
      cell.publish(ready_capture_size(*status, jpeg_width, fps));
      return;
    }
    (void)backend.warmup_desktop_request(kFrame);
    if (timing.clock->now() >= deadline) break;
    if (timing.pause) {
      timing.pause(kWarmupPause);
    } else {
      std::this_thread::sleep_for(kWarmupPause);
    }
  }
  (void)backend.warmup_desktop_request(kEnd);
  // Dropped when the teardown has already closed this start's cell.
  cell.publish(CaptureFailed{std::string(kWarmupTimeoutText)});
}

}  // namespace corvane
