#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/regular_file.h"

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

}  // namespace vantorine::platform
