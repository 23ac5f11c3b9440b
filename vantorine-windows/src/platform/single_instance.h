#pragma once

#include <cstdint>

namespace vantorine::platform {

// The hold on the program's single-instance lock. Move-only; the lock is released when the
// object goes (normally at process exit), or by the system when the process dies. It holds the
// system's handle of the lock (a descriptor here, a mutex handle on Windows); -1 for none.
class SingleInstanceLock {
 public:
  SingleInstanceLock() = default;
  explicit SingleInstanceLock(std::intptr_t descriptor) : descriptor_(descriptor) {}
  SingleInstanceLock(SingleInstanceLock&& other) noexcept : descriptor_(other.descriptor_) {
    other.descriptor_ = -1;
  }
  SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
  ~SingleInstanceLock();

  bool held() const { return descriptor_ >= 0; }

 private:
  std::intptr_t descriptor_ = -1;
};

enum class SingleInstanceOutcome {
  Acquired,        // this is the only instance; keep `lock` until the process ends
  AlreadyRunning,  // another instance holds the lock: tell the user and exit
  Unguarded,       // the lock could not be made at all: go on without the guard
};

struct SingleInstance {
  SingleInstanceOutcome outcome = SingleInstanceOutcome::Unguarded;
  SingleInstanceLock lock;
};

// Takes the per-user lock "Corvane.SingleInstance.lock" (on Linux an flock on that file in
// $XDG_RUNTIME_DIR, else in /tmp/corvane-<uid>, a 0700 folder that must belong to the user). The
// descriptor is close-on-exec, so no child process keeps the lock alive. On Windows the lock is
// the named mutex "Global\Corvane.SingleInstance"; its handle is not inheritable.
// AlreadyRunning is where the program shows its notice (and, on Windows, brings the running
// window forward); this service only finds out.
SingleInstance claim_single_instance();

}  // namespace vantorine::platform
