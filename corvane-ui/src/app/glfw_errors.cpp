/*
 * Keeps the latest GLFW error text from the process-wide callback so that a failed call can be
 * reported as a value.
 */
#include "app/glfw_errors.h"

#include <GLFW/glfw3.h>

#include <cstdio>

namespace corvane {

namespace {
std::optional<std::string> last_error;

void capture(int code, const char* description) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%05X", static_cast<unsigned>(code));
  last_error = std::string(description ? description : "unknown") + " (GLFW error " + number + ")";
}
}  // namespace

void install_glfw_error_capture() {
  glfwSetErrorCallback(capture);
}

void clear_glfw_error() {
  last_error.reset();
}

std::optional<std::string> take_glfw_error() {
  // A moved-from optional still holds an emptied string, so the reset is what makes the next take
  // return nothing.
  auto error = std::move(last_error);
  last_error.reset();
  return error;
}

}  // namespace corvane
