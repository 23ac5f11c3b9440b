// The desktop program's window with stand-in services, for tests under Xvfb: a sharing
// controller that prints every call it receives on the standard output (one word per line) and
// pretends to share on port 8787 once started, an updater that stays idle, and either no tray
// or, with "--tray-fifo PATH", a tray whose thread reads commands ("show", "toggle",
// "copy_addr", "quit", one per line) from that named pipe and sends them over the real tray
// channel, waking the window as the status-notifier tray does. With "--restart-when PATH" the
// updater reports its restart request once the file PATH exists (nothing wakes the window for
// it: the loop has to see it on its own). With "--status-notifier-tray" the tray is the
// program's own, on the session bus.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/app_services.h"
#include "fonts/system_fonts.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "printing_sharing_backend.h"
#include "tray/tray_channel.h"

namespace {

using probe::say;

// Pretends to share on port 8787 once started.
class StandInSharingBackend final : public probe::PrintingSharingBackend {
 public:
  StandInSharingBackend() : PrintingSharingBackend(false, false) {}

  corvane::SharingStatus status_snapshot() override {
    corvane::SharingStatus status;
    status.port = 8787;
    status.running = running();
    if (running()) status.local_url = "http://127.0.0.1:8787";
    return status;
  }
};

// An idle updater whose restart request comes when a file appears.
class RestartingUpdater final : public corvane::UpdateService {
 public:
  explicit RestartingUpdater(std::string trigger) : trigger_(std::move(trigger)) {}
  corvane::UpdateStatus update_status() override {
    corvane::UpdateStatus status;
    status.current_version = "0.1.3";
    status.restart_requested = std::ifstream(trigger_).good();
    return status;
  }
  void request_update_check() override {}
  vantorine::Status request_install_update() override { return {}; }

 private:
  std::string trigger_;
};

class FifoTray final : public corvane::Tray {
 public:
  FifoTray(std::string path, const corvane::TrayContext& context)
      : channel_(corvane::TrayChannel::make(context.show_and_wake_window)) {
    // Detached like the tray's own threads: it blocks on the pipe for the program's lifetime
    // and ends at its next send once the window's end is gone.
    std::thread([sender = channel_.sender, path = std::move(path)]() mutable {
      std::ifstream in(path);
      std::string line;
      while (std::getline(in, line)) {
        corvane::TrayCommand command;
        if (line == "show") {
          command = corvane::TrayCommand::Show;
        } else if (line == "toggle") {
          command = corvane::TrayCommand::Toggle;
        } else if (line == "copy_addr") {
          command = corvane::TrayCommand::CopyAddr;
        } else if (line == "quit") {
          command = corvane::TrayCommand::Quit;
        } else {
          continue;
        }
        if (!sender.send(command)) return;
      }
    }).detach();
  }
  corvane::TrayCommandReceiver& commands() override { return channel_.receiver; }

 private:
  corvane::TrayChannel channel_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string tray_fifo;
  std::string restart_trigger;
  bool status_notifier_tray = false;
  for (int n = 1; n < argc; ++n) {
    if (std::strcmp(argv[n], "--status-notifier-tray") == 0) status_notifier_tray = true;
  }
  for (int n = 1; n + 1 < argc; ++n) {
    if (std::strcmp(argv[n], "--tray-fifo") == 0) tray_fifo = argv[n + 1];
    if (std::strcmp(argv[n], "--restart-when") == 0) restart_trigger = argv[n + 1];
  }
  // This program is its own composition root: the stand-ins below, the system clock, the
  // process environment (for the test hooks) and the system's font lookups.
  corvane::AppServices services;
  services.clock = &vantorine::platform::system_clock();
  services.environment = &vantorine::platform::system_environment();
  services.fonts = corvane::system_font_lookups();
  services.make_sharing = [](const std::optional<std::string>& /*device_id*/) {
    return std::unique_ptr<corvane::SharingBackend>(std::make_unique<StandInSharingBackend>());
  };
  services.make_update_service = [restart_trigger] {
    if (restart_trigger.empty()) return corvane::make_idle_update_service();
    return std::unique_ptr<corvane::UpdateService>(
        std::make_unique<RestartingUpdater>(restart_trigger));
  };
  services.build_tray = [tray_fifo, status_notifier_tray](const corvane::TrayContext& context) {
    if (status_notifier_tray) return corvane::build_tray(context);
    if (tray_fifo.empty()) return std::unique_ptr<corvane::Tray>();
    return std::unique_ptr<corvane::Tray>(std::make_unique<FifoTray>(tray_fifo, context));
  };
  const auto result = corvane::run_app_with(corvane::AppLaunch{}, std::move(services));
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error_text().c_str());
    return 1;
  }
  say("event loop ended");
  return 0;
}
