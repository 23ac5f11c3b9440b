/*
 * Implements the operations on the shared update record; each runs as a single call of locked(),
 * so the mutex is taken once per operation. The window side starts checks and takes installation
 * requests, while the worker side stores check outcomes and sets progress, failure and installing
 * states. take_install_request is the only operation that refuses a poisoned record.
 */
#include "updater/shared_update_state.h"

#include <utility>

namespace corvane {

SharedUpdateState::SharedUpdateState(std::optional<std::string> last_error) {
  record_.last_error = std::move(last_error);
}

UpdateStatus SharedUpdateState::status() {
  // The copy is made under the lock; if a copy throws, it leaves locked() and poisons the record.
  return locked([](const Record& record) {
    return UpdateStatus{record.state, record.current_version, record.last_error,
                        record.restart_requested};
  });
}

bool SharedUpdateState::begin_update_check() {
  return locked([](Record& record) {
    // Idle, UpToDate, Available and Failed fall through to Checking, so a failed check can be
    // retried at once.
    if (std::holds_alternative<UpdateChecking>(record.state) ||
        std::holds_alternative<UpdateDownloading>(record.state) ||
        std::holds_alternative<UpdateInstalling>(record.state)) {
      return false;
    }
    record.state = UpdateChecking{};
    return true;
  });
}

void SharedUpdateState::set_update_state(UpdateState state, bool restart_requested) {
  locked([&](Record& record) {
    record.state = std::move(state);
    // The restart request is overwritten on every call, so a later Failed clears one that was set
    // earlier.
    record.restart_requested = restart_requested;
  });
}

void SharedUpdateState::store_check_outcome(const UpdateCheckOutcome& outcome) {
  locked([&](Record& record) {
    // Only a found release is kept as pending; the other two outcomes clear it, so a later install
    // request is refused.
    if (const auto* found = std::get_if<AvailableUpdate>(&outcome)) {
      record.state = UpdateAvailable{found->bytes, found->display_version, found->notes};
      record.pending = *found;
    } else if (std::holds_alternative<NoNewerRelease>(outcome)) {
      record.state = UpdateUpToDate{};
      record.pending.reset();
    } else {
      record.state = UpdateFailed{std::get<CheckFailure>(outcome).message};
      record.pending.reset();
    }
  });
}

vantorine::Result<std::optional<AvailableUpdate>> SharedUpdateState::take_install_request() {
  using Taken = vantorine::Result<std::optional<AvailableUpdate>>;
  return locked([&](Record& record) -> Taken {
    // The poison flag is read under the lock, after any holder that failed has released it.
    if (poisoned_.load()) return vantorine::make_error("更新状态不可用");
    if (std::holds_alternative<UpdateDownloading>(record.state) ||
        std::holds_alternative<UpdateInstalling>(record.state)) {
      // Already busy: success with nothing to send, so a repeated request queues no second
      // installation.
      return Taken(std::optional<AvailableUpdate>());
    }
    if (!std::holds_alternative<UpdateAvailable>(record.state)) {
      return vantorine::make_error("请先检查并等待可用的新版本");
    }
    if (!record.pending) return vantorine::make_error("当前没有可用更新");
    // The pending release stays in place: after a failed installation it is still there, but
    // the state is Failed, so a new attempt needs a new check first.
    AvailableUpdate update = *record.pending;
    // Moving to Downloading under the same lock means a second request sees Downloading and takes
    // nothing.
    record.state = UpdateDownloading{update.bytes, update.display_version, 0};
    return Taken(std::optional<AvailableUpdate>(std::move(update)));
  });
}

}  // namespace corvane
