/*
 * Builds the desktop program's AppServices: factories for sharing, updates and the tray, plus
 * pointers to the system clock and environment and the system font lookups.
 */
#include "program_services.h"

#include <memory>
#include <optional>
#include <string>

#include "fonts/system_fonts.h"
#include "native/sharing_controller.h"
#include "native/system_services.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "program_updater.h"

namespace corvane {

AppServices program_services(bool gpu_pipeline) {
  AppServices services;
  // The factory captures gpu_pipeline by value. Each call builds a new SharingController over
  // fresh system sharing services for the given device id, returned as its SharingBackend base.
  services.make_sharing = [gpu_pipeline](const std::optional<std::string>& device_id) {
    return std::unique_ptr<SharingBackend>(
        std::make_unique<SharingController>(system_sharing_services(gpu_pipeline), device_id));
  };
  services.make_update_service = [] { return start_program_updater(); };
  services.build_tray = [](const TrayContext& context) { return build_tray(context); };
  services.clock = &vantorine::platform::system_clock();
  services.environment = &vantorine::platform::system_environment();
  services.fonts = system_font_lookups();
  return services;
}

}  // namespace corvane
