/*
 * Builds the online update service. It reads the last update outcome from the local app-data
 * folder as a notice. It then collects the HTTPS fetcher, detached-process starter, random source,
 * clock, a sleeping pause, that folder and this program's path into an InstallEnvironment. Jobs
 * built from that environment and the manifest address are handed, with the notice, to
 * start_online_updater.
 */
#include "program_updater.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/detached_process.h"
#include "platform/environment.h"
#include "platform/https_fetch.h"
#include "platform/own_process.h"
#include "platform/random_source.h"
#include "platform/threads.h"
#include "platform/user_folders.h"
#include "updater/last_result.h"
#include "updater/online_update_jobs.h"
#include "updater/start_online_updater.h"
#include "updater/update_host.h"

namespace corvane {

std::unique_ptr<UpdateService> start_program_updater() {
  const std::optional<std::filesystem::path> local_app_data =
      vantorine::platform::local_app_data_folder();
  // The folder is optional and is passed on as it is, present or absent, both here and into the
  // environment below.
  std::optional<std::string> notice = read_last_result(local_app_data);
  // The shared pointer takes ownership of the fetcher built with the update root certificates. The
  // pause blocks whichever thread calls it for the given time.
  InstallEnvironment environment{
      std::shared_ptr<vantorine::platform::HttpsFetcher>(
          vantorine::platform::new_https_fetcher(update_root_certificates())),
      vantorine::platform::system_detached_processes(),
      vantorine::platform::system_random(),
      vantorine::platform::system_clock(),
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      local_app_data,
      vantorine::platform::current_program_path()};
  // The environment is moved into the jobs, so it must not be used after this call.
  return start_online_updater(
      vantorine::platform::system_threads(), vantorine::platform::system_clock(),
      new_online_update_jobs(std::move(environment),
                             manifest_url_from(vantorine::platform::system_environment())),
      std::move(notice));
}

}  // namespace corvane
