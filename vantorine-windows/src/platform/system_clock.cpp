#include "platform/clock.h"

namespace vantorine::platform {
namespace {

class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_millis() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

Clock& system_clock() {
  // Never destroyed: it holds nothing to release, and a thread still running while the process
  // exits (after function-local statics are gone) may still read it.
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

}  // namespace vantorine::platform
