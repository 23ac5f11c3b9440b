#pragma once

#include <string>

namespace vantorine::platform {

// The text of a failed system call as the user sees it: the system's own message for the error
// code, then " (os error N)" with N in decimal, e.g.
// "Address already in use (os error 98)".
std::string system_error_text(int code);

// The same for the calling thread's last error (errno here).
std::string last_system_error_text();

}  // namespace vantorine::platform
