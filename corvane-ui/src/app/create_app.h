#pragma once

#include "app/app.h"
#include "app/app_services.h"
#include "tray/tray.h"
#include "window/main_window.h"

namespace corvane {

// Builds the window's state once, before the first frame (the fonts, theme and style are the
// window system's and are set up before this): the sharing controller and its first snapshot,
// the update service, the automatic start when `launch.autostart` asks for it, and the tray.
// It always succeeds; an automatic start that fails leaves its notice.
MainWindow create_app(const AppLaunch& launch, const AppServices& services,
                      const TrayContext& tray_context);

}  // namespace corvane
