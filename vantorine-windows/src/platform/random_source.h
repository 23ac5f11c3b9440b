#pragma once

#include <cstdint>
#include <span>

namespace vantorine::platform {

// The operating system's random source. `fill` either fills every byte and returns true, or
// returns false when the source is unavailable (the caller reports "系统随机数不可用"; the
// system's own reason is not shown). Safe to call from any thread.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual bool fill(std::span<std::uint8_t> bytes) = 0;
};

// The process-wide real source (getrandom(2) here).
RandomSource& system_random();

}  // namespace vantorine::platform
