#include "app/app_services.h"

#include <memory>
#include <optional>
#include <string>

#include "native/program_updater.h"
#include "native/sharing_controller.h"
#include "updater/disabled_updater.h"

namespace corvane {

AppServices program_services(bool gpu_pipeline) {
  AppServices services;
  services.make_sharing = [gpu_pipeline](const std::optional<std::string>& device_id) {
    return std::unique_ptr<SharingBackend>(
        std::make_unique<SharingController>(system_sharing_services(gpu_pipeline), device_id));
  };
  services.make_update_service = [] { return start_program_updater(); };
  services.build_tray = [](const TrayContext& context) { return build_tray(context); };
  services.clock = &vantorine::platform::system_clock();
  return services;
}

std::unique_ptr<UpdateService> make_idle_update_service() {
  return std::make_unique<DisabledUpdater>();
}

}  // namespace corvane
