#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/environment.h"
#include "platform/single_instance.h"

namespace vantorine::platform {
namespace {

constexpr const char* kLockName = "Corvane.SingleInstance.lock";

// The folder of the lock, or empty when there is none that only this user can write to. A
// shared /tmp folder must be ours: another user could otherwise hold the lock for us, or make the
// lock file a link to one of our files.
std::string lock_folder() {
  if (auto runtime = system_environment().raw_variable("XDG_RUNTIME_DIR");
      runtime && runtime->starts_with('/')) {
    return *runtime;
  }
  std::string folder = "/tmp/corvane-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    return {};
  }
  return folder;
}

}  // namespace

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) close(static_cast<int>(descriptor_));
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

SingleInstanceLock::~SingleInstanceLock() {
  if (descriptor_ >= 0) close(static_cast<int>(descriptor_));
}

SingleInstance claim_single_instance() {
  const std::string folder = lock_folder();
  if (folder.empty()) return {};
  const std::string path = folder + "/" + kLockName;
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return {};
  SingleInstanceLock lock(descriptor);
  int outcome = 0;
  do {
    outcome = flock(descriptor, LOCK_EX | LOCK_NB);
  } while (outcome != 0 && errno == EINTR);
  if (outcome == 0) return {SingleInstanceOutcome::Acquired, std::move(lock)};
  if (errno == EWOULDBLOCK) return {SingleInstanceOutcome::AlreadyRunning, {}};
  return {};
}

}  // namespace vantorine::platform
