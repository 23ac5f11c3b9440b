#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"

namespace corvane::testing {

// A session bus of the test's own: a dbus-daemon with a minimal configuration (no service
// activation, so no real status-notifier host or other program is ever started on it),
// listening in `folder`. Stopped when dropped.
class PrivateSessionBus {
 public:
  // Nothing when dbus-daemon cannot be started.
  static std::unique_ptr<PrivateSessionBus> start(const std::filesystem::path& folder);

  const std::string& address() const { return address_; }
  // Ends the daemon at once, as a crash would: every connection to it breaks.
  void kill() { daemon_.reset(); }

 private:
  PrivateSessionBus() = default;
  std::unique_ptr<vantorine::testing::ChildProcess> daemon_;
  std::string address_;
};

}  // namespace corvane::testing
