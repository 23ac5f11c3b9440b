#include <windows.h>

#include <utility>

#include "platform/new_file.h"
#include "platform/system_error_text.h"

namespace vantorine::platform {
namespace {

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

constexpr std::intptr_t kNoFile = -1;  // INVALID_HANDLE_VALUE

}  // namespace

// Windows has no mode bits: a program file runs by its name, and the folder's inherited
// permissions (the user's own profile folder) keep others out, so `program` changes nothing.
Result<NewFile> NewFile::create(const std::filesystem::path& path, bool /*program*/) {
  // CREATE_NEW fails when anything exists there; not inheritable (no security attributes).
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return make_error(last_system_error_text());
  return NewFile(reinterpret_cast<std::intptr_t>(file));
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoFile)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, kNoFile);
  }
  return *this;
}

NewFile::~NewFile() {
  (void)close();
}

Status NewFile::write_all(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kPiece = 1u << 30;
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(bytes.size() < kPiece ? bytes.size() : kPiece);
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), bytes.data(), size, &written, nullptr)) {
      return make_error(last_system_error_text());
    }
    if (written == 0) return make_error("failed to write whole buffer");
    bytes = bytes.subspan(written);
  }
  return {};
}

Status NewFile::flush_to_disk() {
  if (!FlushFileBuffers(as_handle(handle_))) return make_error(last_system_error_text());
  return {};
}

Status NewFile::close() {
  if (handle_ == kNoFile) return {};
  const HANDLE file = as_handle(std::exchange(handle_, kNoFile));
  if (!CloseHandle(file)) return make_error(last_system_error_text());
  return {};
}

}  // namespace vantorine::platform
