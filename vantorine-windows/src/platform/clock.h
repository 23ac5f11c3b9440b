#pragma once

#include <chrono>
#include <cstdint>

namespace vantorine::platform {

using MonoTime = std::chrono::steady_clock::time_point;

// Time as the rules see it. Throttles, deadlines and watchdogs read `now()` (monotonic); only
// timestamps sent to the browser read `unix_millis()`. Tests substitute a FakeClock so that a
// 5-second rule is checked in microseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime now() const = 0;
  virtual std::int64_t unix_millis() const = 0;
};

// The process-wide real clock.
Clock& system_clock();

}  // namespace vantorine::platform
