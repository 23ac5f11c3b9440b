#pragma once

#include <atomic>

#include "platform/random_source.h"

namespace vantorine::platform {

// A random source whose failures the test scripts: the first `successes` fills succeed (with
// real random bytes), every later one fails. By default it never fails.
class ScriptedRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> bytes) override;

  // Succeed `successes` more times, then fail.
  void fail_after(int successes) { remaining_ = successes; }
  int fills() const { return fills_.load(); }

 private:
  std::atomic<int> remaining_{-1};  // negative: never fail
  std::atomic<int> fills_{0};
};

}  // namespace vantorine::platform
