/*
 * Formats a 32-bit result code as hexadecimal text.
 */
#include "platform/system_error.h"

#include <cstdio>

namespace vantorine::platform {

std::string hex_code(std::uint32_t code) {
  char text[16];
  // For example, 255 gives "0x000000FF".
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

}  // namespace vantorine::platform
