#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/regular_file.h"
#include "platform/system_error_text.h"

namespace vantorine::platform {

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, and some devices
  // wait in open() too. For a regular file the flag changes nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string bytes(limit, '\0');
    std::size_t have = 0;
    bool failed = false;
    while (have < limit) {
      const ssize_t got = ::read(fd, bytes.data() + have, limit - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed = true;
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    if (!failed) {
      bytes.resize(have);
      content = std::move(bytes);
    }
  }
  ::close(fd);
  return content;
}

namespace {

// Opens the existing regular file for writing without waiting (O_NONBLOCK: a FIFO without a
// reader refuses at once). -1 with errno set when it cannot be opened or is no regular file.
int open_regular_for_writing(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

bool regular_file_writable(const std::filesystem::path& path) {
  const int fd = open_regular_for_writing(path, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Status overwrite_regular_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = open_regular_for_writing(path, 0);
  if (fd < 0) return make_error(last_system_error_text());
  // Emptied only once the file is known to be a regular one that opened for writing.
  bool written = ::ftruncate(fd, 0) == 0;
  while (written && !bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      written = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  if (written) written = ::fsync(fd) == 0;
  const int error = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) return make_error(system_error_text(error));
  if (!closed) return make_error(last_system_error_text());
  return {};
}

}  // namespace vantorine::platform
