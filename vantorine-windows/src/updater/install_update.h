#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/detached_process.h"
#include "platform/https_fetch.h"
#include "platform/random_source.h"
#include "updater/available_update.h"
#include "updater/shared_update_state.h"
#include "updater/update_helper.h"

namespace corvane {

// What an installation needs from the program and the platform. Every reference must outlive
// the worker (the process's own services do).
struct InstallEnvironment {
  std::shared_ptr<vantorine::platform::HttpsFetcher> https;
  vantorine::platform::DetachedProcessStarter& processes;
  vantorine::platform::RandomSource& random;
  const vantorine::platform::Clock& clock;
  // A real sleep between two looks for the script's ready file.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The LOCALAPPDATA folder as the environment gives it; absent when it is not set.
  std::optional<std::filesystem::path> local_app_data;
  // The running program's full path, or the system's reason it could not be found.
  vantorine::Result<std::filesystem::path> program_path;
};

// Checks that the program runs from a complete, writable release folder, downloads and verifies
// the installer into a new cache folder, writes the script and its plan and waits until the
// script is ready. Success: the state becomes Installing with the restart request, and the
// answer is true (the worker then ends). Any failure sets Failed with its text (the pending
// release stays) and answers false.
bool install_update(InstallEnvironment& environment, SharedUpdateState& state,
                    const AvailableUpdate& update);

}  // namespace corvane
