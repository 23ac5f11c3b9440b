#pragma once

#include <chrono>

#include "drawing/ui.h"
#include "window/main_window.h"
#include "window/window_commands.h"

namespace corvane {

// The status is refreshed when at least this long has passed since the last snapshot.
inline constexpr auto kStatusRefreshInterval = std::chrono::milliseconds(500);
// While sharing runs or the updater has something to show, frames come at least this often.
inline constexpr auto kBusyRepaintInterval = std::chrono::milliseconds(500);

// One frame: status refresh, update status, restart request, repaint timer, tray command,
// quit, then the main column drawn through `ui`.
void update_window(MainWindow& window, FrameServices& services, Ui& ui);

// The window system delivered a close request (close button, Alt+F4, WM_DELETE_WINDOW); it takes
// effect at once, whenever it comes. While quitting the close goes through. With a tray whose
// icon is on screen the close is withdrawn and the window hidden. Otherwise closing is the way
// out: it quits as the tray's Quit would (the teardown that keeps the saved preferences) and
// lets the close through.
void handle_close_request(MainWindow& window, WindowCommands& commands);

}  // namespace corvane
