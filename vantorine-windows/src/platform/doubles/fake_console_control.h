#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/console_control.h"

namespace vantorine::platform {

// A ConsoleControl whose installation the test can refuse and whose events the test raises.
// Thread-safe.
class FakeConsoleControl final : public ConsoleControl {
 public:
  Status install(std::function<void()> on_event) override;

  // The next install fails with this description.
  void refuse_install(std::string reason);
  // Delivers one control event, as the watcher would; false when nothing is installed yet.
  bool raise();
  bool installed() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> refusal_;
  std::function<void()> on_event_;
};

}  // namespace vantorine::platform
