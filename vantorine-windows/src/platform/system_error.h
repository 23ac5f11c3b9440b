#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace vantorine::platform {

// A failed system step as Windows reports it: a 32-bit result code, the system's message for it
// and a longer, detailed form. Common code formats these into the backend's own texts.
struct SystemError {
  std::uint32_t code = 0;
  std::string text;
  std::string detail;
};

// Either a value or a SystemError; the platform's counterpart of Result for calls whose code
// matters to the caller's text.
template <typename T>
using Outcome = Result<T, SystemError>;

// "0x" and eight upper-case hexadecimal digits.
std::string hex_code(std::uint32_t code);

}  // namespace vantorine::platform
