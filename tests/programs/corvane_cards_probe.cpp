// The desktop program's window with scripted services that put its cards into one named state,
// for tests under Xvfb. "--state NAME" picks it: "idle", "p2p-pending" (sharing, the Internet
// address not yet registered), "control" (sharing, a browser in control, every address),
// "update-available" (as "control", with an update found), "up-to-date" (stopped, the last check
// found nothing newer), "downloading" (stopped, a download
// without a known total) or "failed" (stopped, a failed check after a failed last
// installation). The sharing controller prints every call it receives on the standard output
// (one line each); a start from the window makes it share as "p2p-pending" does, unless the
// state names another sharing state, and a stop makes it idle. The update service prints
// "request_update_check" and "request_install_update". No tray: closing quits.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_services.h"
#include "fonts/system_fonts.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "printing_sharing_backend.h"

namespace {

using probe::say;

bool sharing_state(const std::string& state) {
  return state == "p2p-pending" || state == "control" || state == "update-available";
}

class ScriptedSharingBackend final : public probe::PrintingSharingBackend {
 public:
  explicit ScriptedSharingBackend(std::string state)
      : PrintingSharingBackend(true, sharing_state(state)), state_(std::move(state)) {}

  corvane::SharingStatus status_snapshot() override {
    corvane::SharingStatus status;
    status.port = 8787;
    status.p2p = true;
    if (!running()) return status;
    status.running = true;
    status.local_url = "http://127.0.0.1:8787";
    status.capture = corvane::CaptureReady{1920, 1080, 30};
    if (state_ == "control" || state_ == "update-available") {
      status.lan_urls = {"http://192.168.1.20:8787"};
      status.device_code = "482913";
      status.p2p_url = "https://relay.example/482913";
      status.viewer_connected = true;
      status.remote_control = true;
      status.media_notice = "NVIDIA NVENC HEVC";
    }
    return status;
  }

 private:
  std::string state_;
};

class ScriptedUpdateService final : public corvane::UpdateService {
 public:
  explicit ScriptedUpdateService(const std::string& state) {
    status_.current_version = "0.1.3";
    if (state == "update-available") {
      status_.state = corvane::UpdateAvailable{3145728, "0.2.0", "修复了连接问题"};
    } else if (state == "up-to-date") {
      status_.state = corvane::UpdateUpToDate{};
    } else if (state == "downloading") {
      status_.state = corvane::UpdateDownloading{std::nullopt, "0.2.0", 5347738};
    } else if (state == "failed") {
      status_.state = corvane::UpdateFailed{"下载失败: 校验和不匹配"};
      status_.last_error = "上次更新失败: 安装程序退出码 1603";
    }
  }
  corvane::UpdateStatus update_status() override { return status_; }
  void request_update_check() override { say("request_update_check"); }
  vantorine::Status request_install_update() override {
    say("request_install_update");
    return vantorine::make_error("没有待安装的更新");
  }

 private:
  corvane::UpdateStatus status_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string state = "idle";
  for (int n = 1; n + 1 < argc; ++n) {
    if (std::strcmp(argv[n], "--state") == 0) state = argv[n + 1];
  }
  // This program is its own composition root: the stand-ins below, the system clock, the
  // process environment (for the test hooks) and the system's font lookups.
  corvane::AppServices services;
  services.clock = &vantorine::platform::system_clock();
  services.environment = &vantorine::platform::system_environment();
  services.fonts = corvane::system_font_lookups();
  services.make_sharing = [state](const std::optional<std::string>& /*device_id*/) {
    return std::unique_ptr<corvane::SharingBackend>(
        std::make_unique<ScriptedSharingBackend>(state));
  };
  services.make_update_service = [state] {
    return std::unique_ptr<corvane::UpdateService>(std::make_unique<ScriptedUpdateService>(state));
  };
  services.build_tray = [](const corvane::TrayContext& /*context*/) {
    return std::unique_ptr<corvane::Tray>();
  };
  corvane::AppLaunch launch;
  launch.options.password = "hunter22";
  const auto result = corvane::run_app_with(std::move(launch), std::move(services));
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error_text().c_str());
    return 1;
  }
  say("event loop ended");
  return 0;
}
