#pragma once

#include <chrono>

#include "platform/clock.h"
#include "updater/available_update.h"
#include "updater/shared_update_state.h"
#include "updater/update_channel.h"

namespace corvane {

// Six hours without a command start a check by themselves.
inline constexpr std::chrono::seconds kUpdateCheckPeriod{21'600};

// The slow work the worker runs for its commands.
class UpdateJobs {
 public:
  virtual ~UpdateJobs() = default;
  // Fetches and judges the manifest.
  virtual UpdateCheckOutcome check_for_update() = 0;
  // Downloads, verifies and hands over, reporting progress and the outcome through `state`.
  // True when the update script has taken over, after which the worker ends.
  virtual bool install_update(const AvailableUpdate& update, SharedUpdateState& state) = 0;
  // Called from another thread when the program quits: the transfer in progress ends at once
  // (as a failure) and every later one fails at its start, so that the worker reaches its next
  // wait and sees the closed channel. Jobs that never wait on anything need not do anything.
  virtual void cancel() {}
};

// The body of the thread "corvane-update-worker": one command at a time, a check after every
// six hours without one (measured on `clock`, anew before every wait), until the channel is
// closed or an installation has been handed over.
void run_update_worker(UpdateCommandReceiver& commands, SharedUpdateState& state, UpdateJobs& jobs,
                       const vantorine::platform::Clock& clock);

}  // namespace corvane
