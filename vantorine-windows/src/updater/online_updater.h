#pragma once

#include <memory>

#include "updater/shared_update_state.h"
#include "updater/update_channel.h"
#include "updater/update_service.h"

namespace corvane {

// The service the window holds while online updates are on: the sending end of the command
// channel and a share of the record the worker writes. Destroying it closes the channel, and
// the worker ends at its next wait.
class OnlineUpdater final : public UpdateService {
 public:
  OnlineUpdater(std::shared_ptr<SharedUpdateState> state,
                std::unique_ptr<UpdateCommandSender> commands);

  UpdateStatus update_status() override;
  // Queues one check unless a check, download or installation is already under way.
  void request_update_check() override;
  // Hands the release found by the last check to the worker; refuses with a text the window
  // shows when there is none to install. Success also when an installation is already running.
  vantorine::Status request_install_update() override;

 private:
  std::shared_ptr<SharedUpdateState> state_;
  std::unique_ptr<UpdateCommandSender> commands_;
};

}  // namespace corvane
