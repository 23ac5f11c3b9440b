#include "platform/thread_name.h"

#include <windows.h>

#include "platform/windows/system/wide_text.h"

namespace vantorine::platform {

// SetThreadDescription is looked up at run time: systems before Windows 10 version 1607 lack it.
void name_current_thread(std::string_view name) {
  using SetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description =
      reinterpret_cast<SetThreadDescriptionCall>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr || name.empty()) return;
  const std::wstring wide = utf8_to_wide(name);
  (void)set_description(GetCurrentThread(), wide.c_str());
}

std::string thread_start_failure_text(const std::error_code& code) {
  // The thread library reports a C library error code here, not a Windows one.
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

}  // namespace vantorine::platform
