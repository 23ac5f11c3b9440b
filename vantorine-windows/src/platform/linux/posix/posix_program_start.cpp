#include "platform/program_start.h"

namespace vantorine::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Terminals take UTF-8 as it is.
void use_utf8_console_output() {}

// The C library leaves the standard error stream unbuffered already.
void unbuffer_error_stream() {}

// X11 gives the screen in device pixels already; there is nothing to declare.
void declare_dpi_awareness() {}

}  // namespace vantorine::platform
