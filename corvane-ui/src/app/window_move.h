#pragma once

struct GLFWwindow;

namespace corvane {

// Hands the pointer drag in progress (the left button held on the window's title area) to the
// window system, which then moves the window until the button is released. False, and nothing
// sent, when the window system does not offer it; the window then moves itself with the pointer.
// On X11 this is the window manager's _NET_WM_MOVERESIZE message.
bool begin_window_move(GLFWwindow* window);

}  // namespace corvane
