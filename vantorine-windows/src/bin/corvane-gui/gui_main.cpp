#include "gui_main.h"

#include <cstdio>
#include <string_view>

#include "app/app_services.h"
#include "app/message_box.h"
#include "native/encoder_probe.h"
#include "native/program_options.h"
#include "native/system_services.h"
#include "platform/environment.h"
#include "platform/process_signals.h"
#include "platform/program_start.h"
#include "platform/single_instance.h"
#include "program_services.h"
#include "settings/settings_file.h"
#include "startup_options.h"
#include "usage_text.h"
#include "version_report.h"

#ifdef CORVANE_TEST_HOOKS
#include <fstream>

#include "common/json_writer.h"
#endif

namespace corvane {
namespace {

constexpr std::string_view kAlreadyRunning = "Corvane 已在运行(请看屏幕右下角通知栏图标)。";

void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

#ifdef CORVANE_TEST_HOOKS
// Test builds only: what the window would get, as JSON, in the file that
// CORVANE_TEST_LAUNCH_REPORT names, so that tests can check the collected options without a
// window.
void write_launch_report(const AppLaunch& launch,
                         const vantorine::platform::Environment& environment) {
  const auto path = environment.raw_variable("CORVANE_TEST_LAUNCH_REPORT");
  if (!path) return;
  const HostOptions& options = launch.options;
  std::string report;
  vantorine::JsonWriter json(report);
  json.begin_object().key("autostart").boolean(launch.autostart).key("deviceId");
  if (launch.device_id) {
    json.string(*launch.device_id);
  } else {
    json.null();
  }
  json.key("encoder").string(vantorine::encoder_gpu_word(options.encoder));
  json.key("fps").unsigned_integer(options.fps);
  json.key("gpuPipeline").boolean(launch.gpu_pipeline);
  json.key("jpegQuality").unsigned_integer(options.jpeg_quality);
  json.key("jpegWidth").unsigned_integer(options.jpeg_width);
  json.key("lan").boolean(options.allow_lan);
  json.key("password").string(options.password);
  json.key("port").unsigned_integer(options.port);
  json.key("rememberPassword").boolean(options.remember_password);
  json.end_object();
  std::ofstream(*path, std::ios::binary) << report;
}
#endif

}  // namespace

vantorine::Result<int> gui_main(const std::vector<std::string>& arguments) {
  // 1. The release identity: nothing else runs.
  if (vantorine::has_flag(arguments, "--version-json")) {
    write_out(version_report() + "\n");
    return 0;
  }
  vantorine::platform::ignore_broken_pipe_signal();

  // 2. The picture pipeline's default (the graphics card when CORVANE_GPU_PIPELINE is not set)
  // is part of the launch below, which hands it to every backend the window's sharing builds;
  // the process environment stays as the program found it.
  const vantorine::platform::Environment& environment = vantorine::platform::system_environment();

  // 3. Per-monitor DPI awareness (a Windows matter; X11 reports the scale per window).
  vantorine::platform::declare_dpi_awareness();

  // 4. The encoder probe runs before the single-instance check and reads no preference. Its
  // encoder handle has joined the encoder thread (and that thread its row helpers) before it
  // returns, so the process ends the ordinary way.
  if (const auto word = vantorine::option_value(arguments, "--probe-encoder")) {
    return run_encoder_probe(*word, vantorine::system_encoder_services());
  }

  // 5. One instance per user. The lock is kept until the process ends; a lock that cannot be
  // made at all lets the program run unguarded.
  static vantorine::platform::SingleInstance instance =
      vantorine::platform::claim_single_instance();
  if (instance.outcome == vantorine::platform::SingleInstanceOutcome::AlreadyRunning) {
    new_message_box_notifier()->notify("Corvane", kAlreadyRunning);
    return 0;
  }

  // 6. Usage.
  if (vantorine::has_flag(arguments, "--help") || vantorine::has_flag(arguments, "-h")) {
    write_out(kUsageText);
    return 0;
  }

  // From here on, the system's requests to end (SIGTERM, SIGINT, SIGHUP on Linux) are the tray's
  // Quit, whatever disposition the program inherited: sharing stops with the preferences kept and
  // the program exits with code 0. A watch that cannot be set up leaves the system's defaults.
  (void)vantorine::platform::watch_quit_signals([] { request_app_quit(); });

  // 7. Saved preferences; anything unreadable gives the defaults, silently.
  SavedPreferences saved;
  if (const auto path = settings_path()) {
    saved = saved_preferences(read_settings(*path), vantorine::platform::user_secret_protector());
    // A file that can no longer be written may still resume a share whose stop it could not
    // record: the user's stop wins, so such a file resumes nothing.
    if (saved.resume_sharing && !saved_resume_counts(*path)) saved.resume_sharing = false;
  }

  // 8 and 9. The autostart flag and the options.
  vantorine::Result<AppLaunch> collected = collect_launch(arguments, environment, std::move(saved));
  std::fflush(stderr);
  if (!collected) return collected.error();
  AppLaunch launch = std::move(collected.value());
#ifdef CORVANE_TEST_HOOKS
  write_launch_report(launch, environment);
#endif

  // 10. The window with the program's services, until it is closed.
  const bool gpu_pipeline = launch.gpu_pipeline;
  const vantorine::Status closed = run_app_with(std::move(launch), program_services(gpu_pipeline));
  if (!closed) return closed.error();
  return 0;
}

}  // namespace corvane
