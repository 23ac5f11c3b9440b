#include <cerrno>
#include <cstring>

#include "platform/system_error_text.h"

namespace vantorine::platform {

std::string system_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not point into `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string last_system_error_text() {
  return system_error_text(errno);
}

}  // namespace vantorine::platform
