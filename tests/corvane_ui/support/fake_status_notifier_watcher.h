#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/sd_bus/sd_bus_handles.h"

namespace corvane::testing {

// A status-notifier watcher as a panel runs it: it owns org.kde.StatusNotifierWatcher on the
// given bus and records every RegisterStatusNotifierItem call, with the caller's unique name.
// Its connection is served by a thread of its own; dropping it leaves the bus (the name goes).
class FakeStatusNotifierWatcher {
 public:
  struct Registration {
    std::string service;  // the argument
    std::string sender;   // the caller's unique connection name
  };

  // Nothing when the bus cannot be reached or the name is taken.
  static std::unique_ptr<FakeStatusNotifierWatcher> start(const std::string& address);
  ~FakeStatusNotifierWatcher();
  FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
  FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

  // Waits until at least `count` registrations have arrived; answers all of them so far.
  std::vector<Registration> wait_for_registrations(std::size_t count,
                                                   std::chrono::milliseconds limit);

  // Called on the watcher's thread for each registration.
  void record(Registration registration);
  std::vector<Registration> registrations();

 private:
  FakeStatusNotifierWatcher() = default;
  void serve();

  SdBus bus_;
  SdBusSlot slot_;
  int stop_fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Registration> registrations_;  // guarded by mutex_
};

}  // namespace corvane::testing
