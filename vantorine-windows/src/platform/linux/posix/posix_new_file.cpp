/*
 * Creates a file that must not exist yet, readable only by its owner and also executable when
 * program is set, then writes it fully, flushes it to disk and closes it. A move hands the
 * descriptor over and leaves -1 behind, and close and the destructor treat -1 as nothing to do.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/new_file.h"
#include "platform/system_error_text.h"

namespace vantorine::platform {

Result<NewFile> NewFile::create(const std::filesystem::path& path, bool program) {
  // With O_EXCL the open fails if anything, even a link, already exists at path.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, program ? 0700 : 0600);
  if (fd < 0) return make_error(last_system_error_text());
  return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  // Any close error of the file being replaced is dropped.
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
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return make_error(last_system_error_text());
    }
    // A write that accepts zero bytes would loop forever, so it counts as an error.
    if (written == 0) return make_error("failed to write whole buffer");
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Status NewFile::flush_to_disk() {
  if (::fsync(static_cast<int>(handle_)) != 0) return make_error(last_system_error_text());
  return {};
}

Status NewFile::close() {
  if (handle_ < 0) return {};
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  // Linux releases the descriptor even when close reports an error; it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return make_error(last_system_error_text());
  return {};
}

}  // namespace vantorine::platform
