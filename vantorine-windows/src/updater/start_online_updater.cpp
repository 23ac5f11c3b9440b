#include "updater/start_online_updater.h"

#include <utility>

namespace corvane {

std::unique_ptr<OnlineUpdater> start_online_updater(vantorine::platform::ThreadStarter& threads,
                                                    const vantorine::platform::Clock& clock,
                                                    std::unique_ptr<UpdateJobs> jobs,
                                                    std::optional<std::string> last_error) {
  auto state = std::make_shared<SharedUpdateState>(std::move(last_error));
  UpdateChannel channel = make_update_channel(clock);
  // The worker owns its receiver and shares the record and its jobs with the service, which
  // cancels the jobs and joins the worker when it goes. Nothing else keeps the receiver: when
  // the thread cannot start, the body goes away with it and every later send reports the
  // worker as gone.
  std::shared_ptr<UpdateCommandReceiver> receiver = std::move(channel.receiver);
  std::shared_ptr<UpdateJobs> worker_jobs = std::move(jobs);
  auto started = threads.start("corvane-update-worker",
                               [receiver = std::move(receiver), state, worker_jobs, &clock] {
                                 run_update_worker(*receiver, *state, *worker_jobs, clock);
                               });
  UpdateWorkerThread worker;
  if (started) {
    worker = UpdateWorkerThread{std::move(*started), std::move(worker_jobs)};
  } else {
    state->set_update_state(UpdateFailed{"无法启动更新线程: " + started.error_text()}, false);
  }
  // The state is Checking already; a failed send is ignored here, the state tells why.
  (void)channel.sender->send(CheckCommand{});
  return std::make_unique<OnlineUpdater>(std::move(state), std::move(channel.sender),
                                         std::move(worker));
}

}  // namespace corvane
