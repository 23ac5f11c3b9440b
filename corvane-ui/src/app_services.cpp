#include "app_services.h"

#include "idle_update_service.h"
#include "stand_in_sharing_backend.h"

namespace corvane {

// THE WIRING POINT. The lead replaces the two stand-ins here when the branches meet:
// - make_sharing: `SharingController` (native/sharing_controller.h) built with its initial
//   values: default HostOptions, settings_path(), the device id, a new shared capture state
//   (not started) and a new shared sharing flag (clear);
// - make_update_service: `OnlineUpdater` (updater/online_updater.h) with its shared state
//   seeded from read_last_result(), its channel, the worker thread "corvane-update-worker" and
//   one queued check (a `DisabledUpdater` where the online service cannot be set up).
// The tray is built by build_tray (tray.h), which answers "no tray" until the status-notifier
// tray lands.
AppServices program_services() {
  AppServices services;
  services.make_sharing = [](const std::optional<std::string>& /*device_id*/) {
    return std::unique_ptr<SharingBackend>(std::make_unique<StandInSharingBackend>());
  };
  services.make_update_service = [] { return make_idle_update_service(); };
  services.build_tray = [](const TrayContext& context) { return build_tray(context); };
  services.clock = &vantorine::platform::system_clock();
  return services;
}

}  // namespace corvane
