#pragma once

// The online updater of the update-window stand-in (corvane_update_window.cpp), made as the
// desktop program's start-up makes it, but for the program path and application data folder
// the stand-in is given.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/detached_process.h"
#include "platform/environment.h"
#include "platform/https_fetch.h"
#include "platform/random_source.h"
#include "platform/threads.h"
#include "updater/online_update_jobs.h"
#include "updater/start_online_updater.h"
#include "updater/update_host.h"

namespace corvane::testing {

// The updater for the program at `program` with the local application data folder `local`,
// its status carrying the last installation's `notice`; its first check is queued.
inline std::unique_ptr<OnlineUpdater> start_window_updater(
    const vantorine::Result<std::filesystem::path>& program,
    const std::optional<std::filesystem::path>& local, std::optional<std::string> notice) {
  InstallEnvironment environment{
      std::shared_ptr<vantorine::platform::HttpsFetcher>(
          vantorine::platform::new_https_fetcher(update_root_certificates())),
      vantorine::platform::system_detached_processes(),
      vantorine::platform::system_random(),
      vantorine::platform::system_clock(),
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      local,
      program};
  return start_online_updater(
      vantorine::platform::system_threads(), vantorine::platform::system_clock(),
      new_online_update_jobs(std::move(environment),
                             manifest_url_from(vantorine::platform::system_environment())),
      std::move(notice));
}

}  // namespace corvane::testing
