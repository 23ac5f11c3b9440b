#pragma once

#include <atomic>
#include <chrono>

#include "platform/clock.h"

namespace vantorine::platform {

// A clock that moves only when the test says so. Safe to read from any thread.
class FakeClock final : public Clock {
 public:
  MonoTime now() const override { return MonoTime(std::chrono::nanoseconds(mono_ns_.load())); }
  std::int64_t unix_millis() const override { return unix_ms_.load(); }

  void advance(std::chrono::nanoseconds by) {
    mono_ns_ += by.count();
    unix_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(by).count();
  }
  void set_unix_millis(std::int64_t ms) { unix_ms_ = ms; }

 private:
  // Starts far from zero so that "now minus a window" never goes below the epoch.
  std::atomic<std::int64_t> mono_ns_{std::int64_t{1'000'000} * 1'000'000'000};
  std::atomic<std::int64_t> unix_ms_{1'700'000'000'000};
};

}  // namespace vantorine::platform
