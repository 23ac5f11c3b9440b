#pragma once

#include <string_view>

namespace corvane {

// Brings the main window of another running instance (a top-level window of another process
// whose title is exactly `title`, not a dialog such as that instance's own notice) back on screen,
// without taking the keyboard focus, and puts it above the other windows; waits up to a second for
// that to be done, so that a window opened next opens in front of it. False when there is none. The
// first one found wins.
bool bring_running_window_forward(std::wstring_view title);

}  // namespace corvane
