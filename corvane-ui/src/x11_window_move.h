#pragma once

struct GLFWwindow;

namespace corvane {

// Hands the pointer drag in progress to the window manager (_NET_WM_MOVERESIZE, move with the
// left button), which then moves the window until the button is released. False, and nothing
// sent, when no window manager offers it (none runs, or it does not list the message).
bool begin_window_move(GLFWwindow* window);

}  // namespace corvane
