#include <windows.h>

#include <algorithm>

#include "platform/regular_file.h"
#include "platform/system_error_text.h"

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

namespace {

// The existing file opened for writing, shared as a plain write would be; INVALID_HANDLE_VALUE
// (with the last error set) when it cannot be opened or is no file on a disk.
HANDLE open_regular_for_writing(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace

bool regular_file_writable(const std::filesystem::path& path) {
  HANDLE file = open_regular_for_writing(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

Status overwrite_regular_file(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE file = open_regular_for_writing(path);
  if (file == INVALID_HANDLE_VALUE) return make_error(last_system_error_text());
  // Emptied only once the file is known to be one on a disk that opened for writing.
  bool written = ::SetEndOfFile(file) != 0;
  while (written && !bytes.empty()) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(file, bytes.data(), wanted, &put, nullptr)) {
      written = false;
      break;
    }
    if (put == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      written = false;
      break;
    }
    bytes.remove_prefix(put);
  }
  if (written) written = ::FlushFileBuffers(file) != 0;
  Status outcome;
  if (!written) outcome = make_error(last_system_error_text());
  ::CloseHandle(file);
  return outcome;
}

}  // namespace vantorine::platform
