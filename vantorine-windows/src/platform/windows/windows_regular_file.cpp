#include <windows.h>

#include <algorithm>

#include "platform/regular_file.h"

namespace vantorine::platform {

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened. Others may go on reading,
  // writing, renaming or deleting the file meanwhile, as they could with a plain read.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> content;
  // A named pipe or a character device (a path such as \\.\pipe\... or CON) is no file.
  if (::GetFileType(file) == FILE_TYPE_DISK) {
    std::string bytes(limit, '\0');
    std::size_t have = 0;
    bool failed = false;
    while (have < limit) {
      const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(limit - have, 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(file, bytes.data() + have, wanted, &got, nullptr)) {
        failed = true;
        break;
      }
      if (got == 0) break;
      have += got;
    }
    if (!failed) {
      bytes.resize(have);
      content = std::move(bytes);
    }
  }
  ::CloseHandle(file);
  return content;
}

}  // namespace vantorine::platform
