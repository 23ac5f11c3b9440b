#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/threads.h"
#include "updater/online_updater.h"
#include "updater/update_worker.h"

namespace corvane {

// Builds the shared record (Checking, with the last installation's notice), the channel and
// the thread "corvane-update-worker" that runs `jobs`, and queues the first check. The returned
// service owns the thread: its destruction cancels the job in progress and joins the worker.
// When the thread cannot start, the state becomes Failed "无法启动更新线程: {}" and every later
// command fails with "更新线程已退出"; the service is returned all the same.
//
// `clock` must outlive the service.
std::unique_ptr<OnlineUpdater> start_online_updater(vantorine::platform::ThreadStarter& threads,
                                                    const vantorine::platform::Clock& clock,
                                                    std::unique_ptr<UpdateJobs> jobs,
                                                    std::optional<std::string> last_error);

}  // namespace corvane
