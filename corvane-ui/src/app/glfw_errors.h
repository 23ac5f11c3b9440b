#pragma once

#include <optional>
#include <string>

namespace corvane {

// GLFW reports failures through one process-wide callback. This keeps the latest description
// so that the call that failed can hand it back as a value. Main thread only, as GLFW is.
void install_glfw_error_capture();
// Forgets any earlier error before a call whose own failure is to be told apart.
void clear_glfw_error();
// The latest error since the last clear: "{description} (GLFW error 0x{code})".
std::optional<std::string> take_glfw_error();

}  // namespace corvane
