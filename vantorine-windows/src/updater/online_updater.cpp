#include "updater/online_updater.h"

#include <utility>

namespace corvane {
namespace {
constexpr const char* kWorkerGone = "更新线程已退出";
}  // namespace

OnlineUpdater::OnlineUpdater(std::shared_ptr<SharedUpdateState> state,
                             std::unique_ptr<UpdateCommandSender> commands,
                             UpdateWorkerThread worker)
    : state_(std::move(state)), commands_(std::move(commands)), worker_(std::move(worker)) {}

OnlineUpdater::~OnlineUpdater() {
  // The channel closes first, so a worker between two jobs ends at its wait; a job in progress
  // is told to stop, after which the worker reaches that wait too.
  commands_.reset();
  if (worker_.jobs) worker_.jobs->cancel();
  if (worker_.thread) worker_.thread->join();
}

UpdateStatus OnlineUpdater::update_status() {
  return state_->status();
}

void OnlineUpdater::request_update_check() {
  // The state lock is released before the send: the lock never covers channel work.
  if (!state_->begin_update_check()) return;
  if (!commands_->send(CheckCommand{})) state_->set_update_state(UpdateFailed{kWorkerGone}, false);
}

vantorine::Status OnlineUpdater::request_install_update() {
  auto taken = state_->take_install_request();
  if (!taken) return taken.error();
  if (!taken->has_value()) return {};
  if (!commands_->send(InstallCommand{std::move(**taken)})) {
    state_->set_update_state(UpdateFailed{kWorkerGone}, false);
    return vantorine::make_error(kWorkerGone);
  }
  return {};
}

}  // namespace corvane
