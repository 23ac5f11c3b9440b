#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/file_replace.h"
#include "platform/system_error_text.h"

namespace vantorine::platform {
namespace {

bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(descriptor, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    if (put == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// Flushes a folder's entries (the rename) to disk. Some file systems refuse fsync on a folder;
// the rename itself has happened then, so that is not a failure of the write.
void sync_folder(const std::filesystem::path& folder) {
  const int descriptor =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace

Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
  std::string temporary = path.native() + ".tmp-XXXXXX";
  const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) return make_error(last_system_error_text());
  const bool written =
      ::fchmod(descriptor, 0600) == 0 && write_all(descriptor, bytes) && ::fsync(descriptor) == 0;
  const int write_error = errno;
  const bool closed = ::close(descriptor) == 0;
  const int close_error = errno;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = !written ? write_error : !closed ? close_error : errno;
    ::unlink(temporary.c_str());
    return make_error(system_error_text(error));
  }
  sync_folder(path.parent_path());
  return {};
}

}  // namespace vantorine::platform
