#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "common/release_identity.h"
#include "common/result.h"
#include "contracts/update_service.h"
#include "updater/available_update.h"

namespace corvane {

// The record that the window's service and the update worker share. One mutex guards all of
// it; it is held only to copy or replace fields, never across network, file or process work,
// and never while a command is sent.
//
// A holder that fails while holding the mutex (a copy that cannot allocate) leaves the record
// marked unusable. Only the installation request refuses such a record ("更新状态不可用"); every
// other operation goes ahead regardless, as the window must keep seeing some state.
class SharedUpdateState {
 public:
  // `last_error` is the notice about a failed last installation; it never changes afterwards.
  explicit SharedUpdateState(std::optional<std::string> last_error);
  SharedUpdateState(const SharedUpdateState&) = delete;
  SharedUpdateState& operator=(const SharedUpdateState&) = delete;

  // The copy for the window: everything but the pending release.
  UpdateStatus status();

  // Moves Idle, UpToDate, Available and Failed to Checking and answers true; Checking,
  // Downloading and Installing stay and the answer is false (a check is already under way, or
  // the installation has begun).
  bool begin_update_check();

  // Replaces the state and writes the restart request. Every caller but the final hand-over
  // passes false.
  void set_update_state(UpdateState state, bool restart_requested);

  // Stores what a check found, whatever the state is now: Available with the release kept as
  // pending, UpToDate or Failed with pending cleared. The restart request is not touched.
  void store_check_outcome(const UpdateCheckOutcome& outcome);

  // The first steps of an installation request, under one lock: refuses while the state is not
  // Available or nothing is pending; otherwise moves to Downloading (0 bytes) and gives the
  // pending release to send. `std::nullopt` in a success means "already downloading or
  // installing: nothing to do".
  vantorine::Result<std::optional<AvailableUpdate>> take_install_request();

  // Marks the record unusable, as a holder that failed would. For tests.
  void poison() { poisoned_.store(true); }

 private:
  struct Record {
    UpdateState state = UpdateChecking{};
    std::string current_version{vantorine::kReleaseVersion};
    std::optional<std::string> last_error;
    bool restart_requested = false;
    std::optional<AvailableUpdate> pending;
  };

  // Runs `change` on the record under the mutex; a failure thrown from it marks the record
  // unusable on its way out.
  template <typename Change>
  auto locked(Change change) {
    std::lock_guard lock(mutex_);
    const int exceptions = std::uncaught_exceptions();
    struct PoisonOnUnwind {
      std::atomic<bool>& poisoned;
      int exceptions;
      ~PoisonOnUnwind() {
        if (std::uncaught_exceptions() > exceptions) poisoned.store(true);
      }
    } poison_on_unwind{poisoned_, exceptions};
    return change(record_);
  }

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  Record record_;
};

}  // namespace corvane
