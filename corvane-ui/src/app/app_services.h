#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "contracts/sharing_backend.h"
#include "contracts/update_service.h"
#include "fonts/window_fonts.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "tray/tray.h"

namespace corvane {

// What the window is built from: the sharing controller, the update service, the tray and the
// clock. The window library names none of the real ones: the desktop program's start-up
// (vantorine-windows/src/bin/corvane-gui/, its composition root) builds them, tests and the
// probe programs hand in doubles.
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
  // Where the test builds' hooks read their variables (the UI trace, the font-folder override);
  // required by run_app_with.
  const vantorine::platform::Environment* environment = nullptr;
  // The system's font lookups; required by run_app_with.
  FontLookups fonts;
};

// The disabled update service, which only ever reports Idle: the window is built with it where
// no other update service is given.
std::unique_ptr<UpdateService> make_idle_update_service();

// Opens the window with these services and runs its event loop on the calling (main) thread
// until the loop ends. An Error is the window system's own description of why it could not start
// or run; the caller reports it as "Error: {description}" and exits with code 1.
vantorine::Status run_app_with(AppLaunch launch, AppServices services);

}  // namespace corvane
