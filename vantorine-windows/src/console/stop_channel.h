#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vantorine {

// An unbounded channel of empty signals: any thread sends, one thread receives. Thread-safe.
class StopChannel {
 public:
  void send() {
    {
      std::lock_guard lock(mutex_);
      ++pending_;
    }
    signalled_.notify_one();
  }

  // Blocks until a signal is there and takes it.
  void receive() {
    std::unique_lock lock(mutex_);
    signalled_.wait(lock, [this] { return pending_ > 0; });
    --pending_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable signalled_;
  std::size_t pending_ = 0;
};

}  // namespace vantorine
