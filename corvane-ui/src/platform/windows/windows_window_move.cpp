#include <windows.h>

#include "window_move.h"

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace corvane {

// The system's own move loop, as a press on a real title bar starts it: the window gives up the
// mouse capture that the button press gave it, then tells itself that the left button went down
// on its caption at the pointer's screen position (the loop moves the window by the pointer's
// distance from there). The loop runs inside this call until the button is released; the
// release goes to the loop, not to the window.
bool begin_window_move(GLFWwindow* window) {
  HWND native = glfwGetWin32Window(window);
  if (native == nullptr) return false;
  POINT pointer{};
  if (!GetCursorPos(&pointer)) return false;
  (void)ReleaseCapture();
  (void)SendMessageW(native, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(pointer.x, pointer.y));
  return true;
}

}  // namespace corvane
