#pragma once

namespace vantorine::platform {

// The hold on the program's single-instance lock. Move-only; the lock is released when the
// object goes (normally at process exit), or by the system when the process dies.
class SingleInstanceLock {
 public:
  SingleInstanceLock() = default;
  explicit SingleInstanceLock(int descriptor) : descriptor_(descriptor) {}
  SingleInstanceLock(SingleInstanceLock&& other) noexcept : descriptor_(other.descriptor_) {
    other.descriptor_ = -1;
  }
  SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
  ~SingleInstanceLock();

  bool held() const { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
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
// descriptor is close-on-exec, so no child process keeps the lock alive.
SingleInstance claim_single_instance();

}  // namespace vantorine::platform
