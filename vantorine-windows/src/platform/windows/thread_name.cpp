/*
 * Names the calling thread through SetThreadDescription, which is looked up in kernel32 once and
 * kept in a static. An empty name, or a system without the function, leaves the thread unnamed.
 */
#include "platform/windows/thread_name.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace vantorine::platform {

void name_current_thread(std::string_view name) {
  using SetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description =
      reinterpret_cast<SetThreadDescriptionCall>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr || name.empty()) return;
  const std::wstring wide = utf8_to_wide(name);
  (void)set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace vantorine::platform
