/*
 * Counts every fill, failed ones too, and fails once the scripted successes run out; otherwise it
 * fills with system randomness.
 */
#include "platform/doubles/scripted_random.h"

namespace vantorine::platform {

bool ScriptedRandom::fill(std::span<std::uint8_t> bytes) {
  ++fills_;
  int remaining = remaining_.load();
  while (remaining >= 0) {
    if (remaining == 0) return false;
    // A lost race reloads `remaining` and retries.
    if (remaining_.compare_exchange_weak(remaining, remaining - 1)) break;
  }
  return system_random().fill(bytes);
}

}  // namespace vantorine::platform
