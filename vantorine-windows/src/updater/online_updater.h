#pragma once

#include <memory>

#include "contracts/update_service.h"
#include "platform/threads.h"
#include "updater/shared_update_state.h"
#include "updater/update_channel.h"
#include "updater/update_worker.h"

namespace corvane {

// The worker thread as the service owns it: the thread and the jobs it runs, so that the
// service can stop the job in progress before it joins the thread.
struct UpdateWorkerThread {
  std::unique_ptr<vantorine::platform::JoinHandle> thread;
  std::shared_ptr<UpdateJobs> jobs;
};

// The service the window holds while online updates are on: the sending end of the command
// channel, a share of the record the worker writes, and the worker thread. Destroying it closes
// the channel, cancels the job in progress (a check or download waiting on the network) and
// joins the worker, so quitting waits neither for the network nor for a thread left running.
class OnlineUpdater final : public UpdateService {
 public:
  OnlineUpdater(std::shared_ptr<SharedUpdateState> state,
                std::unique_ptr<UpdateCommandSender> commands, UpdateWorkerThread worker = {});
  ~OnlineUpdater() override;
  OnlineUpdater(const OnlineUpdater&) = delete;
  OnlineUpdater& operator=(const OnlineUpdater&) = delete;

  UpdateStatus update_status() override;
  // Queues one check unless a check, download or installation is already under way.
  void request_update_check() override;
  // Hands the release found by the last check to the worker; refuses with a text the window
  // shows when there is none to install. Success also when an installation is already running.
  vantorine::Status request_install_update() override;

 private:
  std::shared_ptr<SharedUpdateState> state_;
  std::unique_ptr<UpdateCommandSender> commands_;
  UpdateWorkerThread worker_;
};

}  // namespace corvane
