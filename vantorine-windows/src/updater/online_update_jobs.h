#pragma once

#include <memory>
#include <string>

#include "updater/install_update.h"
#include "updater/update_worker.h"

namespace corvane {

// The worker's real jobs: the manifest check at `manifest_url` and the installation, both over
// the environment's HTTPS client. Handed to start_online_updater by the desktop program's
// start-up.
std::unique_ptr<UpdateJobs> new_online_update_jobs(InstallEnvironment environment,
                                                   std::string manifest_url);

}  // namespace corvane
