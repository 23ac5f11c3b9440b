#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "native/sharing_backend.h"
#include "platform/clock.h"
#include "tray/tray.h"
#include "updater/update_service.h"

namespace corvane {

// What the window is built from: the sharing controller, the update service, the tray and the
// clock. The program takes `program_services`; tests hand in doubles.
struct AppServices {
  // A new sharing controller with its initial values (default options, the settings path, the
  // device id, a capture state not started, a clear sharing flag).
  std::function<std::unique_ptr<SharingBackend>(const std::optional<std::string>& device_id)>
      make_sharing;
  // The update service with its worker started and one check queued; nothing stands for the
  // disabled service, which only ever reports Idle.
  std::function<std::unique_ptr<UpdateService>()> make_update_service;
  std::function<std::unique_ptr<Tray>(const TrayContext&)> build_tray;
  const vantorine::platform::Clock* clock = nullptr;
};

// The services of the shipped program: the sharing controller over the system's services (its
// backends convert on the graphics card when `gpu_pipeline` is set), the online update service
// with its worker, the system's tray and the system clock.
AppServices program_services(bool gpu_pipeline);

// The disabled update service, which only ever reports Idle: the window is built with it where
// no other update service is given.
std::unique_ptr<UpdateService> make_idle_update_service();

// Opens the window with these services and runs its event loop until it ends (run_app is this
// with program_services).
vantorine::Status run_app_with(AppLaunch launch, AppServices services);

}  // namespace corvane
