#include <windows.h>

#include <string>

#include "platform/own_process.h"
#include "platform/system_error_text.h"

namespace vantorine::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(GetCurrentProcessId());
}

// The module file name of the program. A path longer than the buffer is cut without an error
// code on some systems, so the buffer grows until the answer fits with room to spare.
Result<std::filesystem::path> current_program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return make_error(last_system_error_text());
    if (length < buffer.size() - 1) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return make_error(system_error_text(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vantorine::platform
