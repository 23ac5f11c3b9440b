/*
 * Turns a Windows error code into a readable UTF-8 message from the system's message table,
 * followed by "(os error N)".
 */
#include <windows.h>

#include "platform/system_error_text.h"
#include "platform/windows/system/wide_text.h"

namespace vantorine::platform {

std::string system_error_text(int code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer itself, and LocalFree releases it below; language 0 lets the
  // system choose.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length != 0 && buffer != nullptr) {
    message = wide_to_utf8(std::wstring_view(buffer, length));
    // The system's messages end with a line break; the full stop before it stays.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  // A code with no system text still gets a message and its number, for example "Unknown error (os
  // error 12345)".
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + std::to_string(code) + ")";
}

std::string last_system_error_text() {
  return system_error_text(static_cast<int>(GetLastError()));
}

}  // namespace vantorine::platform
