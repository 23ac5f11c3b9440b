/*
 * Handles one command at a time. A timed-out wait starts an automatic check, and a command runs a
 * check or an installation. The loop returns when the channel closes or an installation is handed
 * over.
 */
#include "updater/update_worker.h"

namespace corvane {

void run_update_worker(UpdateCommandReceiver& commands, SharedUpdateState& state, UpdateJobs& jobs,
                       const vantorine::platform::Clock& clock) {
  for (;;) {
    // The deadline is computed anew on each pass, so any command restarts the six-hour wait.
    const vantorine::platform::MonoTime deadline = clock.now() + kUpdateCheckPeriod;
    ReceivedCommand received = commands.receive_until(deadline);
    if (std::holds_alternative<ChannelClosed>(received)) return;
    if (std::holds_alternative<WaitTimedOut>(received)) {
      // A check, download or installation already under way is left alone.
      if (state.begin_update_check()) state.store_check_outcome(jobs.check_for_update());
      continue;
    }
    UpdateCommand& command = std::get<UpdateCommand>(received);
    if (std::holds_alternative<CheckCommand>(command)) {
      state.store_check_outcome(jobs.check_for_update());
    } else if (jobs.install_update(std::get<InstallCommand>(command).update, state)) {
      return;
    }
  }
}

}  // namespace corvane
