// The desktop program's window with stand-in services: a sharing controller that reports idle
// and prints every call it receives on the standard output (one word per line), an updater that
// stays idle, and no tray. Tests run it under Xvfb to see the real window.
#include <cstdio>
#include <memory>

#include "app_services.h"

namespace {

class PrintingSharingBackend final : public corvane::SharingBackend {
 public:
  vantorine::Result<void> start_sharing(const corvane::HostOptions& /*options*/) override {
    say("start_sharing");
    return vantorine::make_error("probe: sharing is not available");
  }
  void stop_sharing() override { say("stop_sharing"); }
  void stop_sharing_keep_preferences() override { say("stop_sharing_keep_preferences"); }
  vantorine::Result<std::string> generate_access_password() override {
    say("generate_access_password");
    return std::string("probe-password");
  }
  corvane::SharingStatus status_snapshot() override {
    corvane::SharingStatus status;
    status.port = 8787;
    status.p2p = true;
    return status;
  }

 private:
  static void say(const char* word) {
    std::printf("%s\n", word);
    std::fflush(stdout);
  }
};

}  // namespace

int main() {
  corvane::AppServices services = corvane::program_services();
  services.make_sharing = [](const std::optional<std::string>& /*device_id*/) {
    return std::unique_ptr<corvane::SharingBackend>(std::make_unique<PrintingSharingBackend>());
  };
  services.make_update_service = [] { return corvane::make_idle_update_service(); };
  services.build_tray = [](const corvane::TrayContext&) {
    return std::unique_ptr<corvane::Tray>();
  };
  const auto result = corvane::run_app_with(corvane::AppLaunch{}, std::move(services));
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error_text().c_str());
    return 1;
  }
  std::printf("event loop ended\n");
  return 0;
}
