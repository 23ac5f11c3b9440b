#include "console/console_host.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "console/stop_channel.h"
#include "native/console_assembly.h"
#include "server/login/access_password.h"

namespace vantorine {
namespace {

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

Status console_main(const std::vector<std::string>& arguments, ConsoleServices services) {
  if (!services.write_output) services.write_output = write_stdout;
  if (!services.warm_hardware_probe) services.warm_hardware_probe = warm_hardware_probe;
  if (!services.check_display) services.check_display = report_missing_display;
  // The per-monitor DPI declaration of Windows has no counterpart here.

  if (has_flag(arguments, "--help") || has_flag(arguments, "-h")) {
    services.write_output(kConsoleUsage);
    return {};
  }

  auto settings = read_console_settings(arguments, *services.environment);
  if (!settings) return settings.error();
  const std::string password =
      settings->password ? *settings->password : random_password_hex(*services.random);
  // One read serves the backend and the banner, so the two always agree. The variable is only
  // read: the console host passes its value on and never sets it.
  const bool gpu_pipeline = gpu_pipeline_requested(*services.environment);

  ServerConfig config;
  config.password = password;
  config.port = settings->port;
  config.lan = settings->lan;
  config.fps = settings->fps;
  auto started = start_console_host(std::move(config), settings->jpeg_width, settings->jpeg_quality,
                                    gpu_pipeline, *services.environment);
  if (!started) return started.error();
  std::optional<ServerHandle> server(std::move(*started));
  // Joined before this function returns (dropping the handle on the early return joins it too):
  // once `main` returns, the probe cache goes with the other statics, and no probe may still
  // run in it then.
  std::unique_ptr<platform::JoinHandle> warm_up;
  auto warm_up_work = [check = services.check_display, probe = services.warm_hardware_probe] {
    check();
    probe();
  };
  if (auto thread = services.threads->start("probe-warm-up", std::move(warm_up_work))) {
    warm_up = std::move(thread.value());
  }
  // A warm-up that cannot start is no failure: the first "hello" probes by itself.

  services.write_output(
      console_banner(server->port(), password, settings->lan, *settings, gpu_pipeline));

  // Shared with the watcher, which outlives this function.
  auto stop = std::make_shared<StopChannel>();
  if (auto installed = services.console_control->install([stop] { stop->send(); }); !installed) {
    server.reset();
    return make_error("无法安装 Ctrl+C 处理器：" + installed.error_text());
  }
  stop->receive();
  server.reset();  // stops and joins the server; how the stop went is not examined
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (warm_up) (void)warm_up->join();  // a warm-up that threw changes nothing for the exit
  return {};
}

}  // namespace vantorine
