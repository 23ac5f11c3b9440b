#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/new_file.h"
#include "platform/system_error_text.h"

namespace vantorine::platform {
namespace {

HANDLE handle_of(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

// The largest single write; WriteFile counts in 32 bits.
constexpr std::size_t kLargestWrite = 1u << 30;

}  // namespace

Result<NewFile> NewFile::create(const std::filesystem::path& path, bool /*program*/) {
  // CREATE_NEW fails when anything is there, a file left by an earlier attempt included. No
  // sharing while it is written, and no inheritance: a child started meanwhile must not keep
  // it open. Access follows the folder's (the user's own under LOCALAPPDATA); Windows has no
  // separate right to run a file, so a program file is created like any other.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return make_error(last_system_error_text());
  return NewFile(reinterpret_cast<std::intptr_t>(file));
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NewFile::~NewFile() {
  (void)close();
}

Status NewFile::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD size = static_cast<DWORD>(std::min(bytes.size(), kLargestWrite));
    DWORD written = 0;
    if (!::WriteFile(handle_of(handle_), bytes.data(), size, &written, nullptr)) {
      return make_error(last_system_error_text());
    }
    if (written == 0) return make_error("failed to write whole buffer");
    bytes = bytes.subspan(written);
  }
  return {};
}

Status NewFile::flush_to_disk() {
  if (!::FlushFileBuffers(handle_of(handle_))) return make_error(last_system_error_text());
  return {};
}

Status NewFile::close() {
  if (handle_ == -1) return {};
  const HANDLE file = handle_of(std::exchange(handle_, -1));
  if (!::CloseHandle(file)) return make_error(last_system_error_text());
  return {};
}

}  // namespace vantorine::platform
