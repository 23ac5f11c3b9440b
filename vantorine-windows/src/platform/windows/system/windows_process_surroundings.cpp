#include <windows.h>

#include "platform/process_surroundings.h"
#include "platform/windows/system/wide_text.h"

namespace vantorine::platform {

// The environment block: "NAME=value" strings one after another, ended by an empty one. The
// block also holds the hidden per-drive rows ("=C:=C:\work"), which are rows like any other.
std::vector<std::string> system_environment_rows() {
  std::vector<std::string> rows;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return rows;
  for (const wchar_t* row = block; *row != L'\0';) {
    const std::wstring_view text(row);
    rows.push_back(wide_to_utf8(text));
    row += text.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return rows;
}

}  // namespace vantorine::platform
