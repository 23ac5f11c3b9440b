#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace vantorine {

// A value behind a mutex that becomes unusable when a holder fails (throws) while holding it.
// Every later `lock()` then answers nothing, so the caller reports its own text instead of
// working on half-changed state. This is how the backend tells "桌面状态锁不可用" and the like
// apart from a crash.
template <typename T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }

    // False when the lock was unusable and nothing is held.
    explicit operator bool() const { return owner_ != nullptr; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_;
  };

  Guarded() = default;
  template <typename... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // An empty lock (false) when a former holder failed while holding it.
  [[nodiscard]] Lock lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return Lock(nullptr);
    }
    return Lock(this);
  }

  // Marks the lock unusable, as a holder that failed would. Used where a failure is detected
  // without an exception, and by tests.
  void poison() { poisoned_.store(true); }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace vantorine
