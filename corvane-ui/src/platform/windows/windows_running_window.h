#pragma once

#include <string_view>

namespace corvane {

// Brings the main window of another running instance (a top-level window of another process
// whose title is exactly `title`) back on screen, without taking the keyboard focus, and puts it
// above the other windows. False when there is none. The first one found wins.
bool bring_running_window_forward(std::wstring_view title);

}  // namespace corvane
