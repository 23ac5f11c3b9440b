/*
 * Test double that keeps one event handler under a mutex, can fail the next install once, and runs
 * the handler when the test raises an event.
 */
#include "platform/doubles/fake_console_control.h"

#include <utility>

namespace vantorine::platform {

Status FakeConsoleControl::install(std::function<void()> on_event) {
  std::lock_guard lock(mutex_);
  if (refusal_) {
    std::string reason = std::move(*refusal_);
    // Cleared, so only one install fails; the next one succeeds.
    refusal_.reset();
    return make_error(std::move(reason));
  }
  on_event_ = std::move(on_event);
  return {};
}

void FakeConsoleControl::refuse_install(std::string reason) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(reason);
}

bool FakeConsoleControl::raise() {
  std::function<void()> on_event;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and run outside it, so a handler that calls install does not deadlock.
    on_event = on_event_;
  }
  if (!on_event) return false;
  on_event();
  return true;
}

bool FakeConsoleControl::installed() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(on_event_);
}

}  // namespace vantorine::platform
