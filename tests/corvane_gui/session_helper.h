#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace corvane::testing {

// What a helper program of a test's private display (a window manager, an input method server)
// runs with under `env -i`: the display, a HOME of its own at `home` and the XDG folders below it,
// the runtime folder made private. Nothing of the machine's session reaches it.
std::vector<std::string> session_helper_environment(const std::string& display,
                                                    const std::filesystem::path& home);

// Stops a helper that still runs with SIGTERM, so that it ends the programs it started itself.
void stop_session_helper(vantorine::testing::ChildProcess& process);

}  // namespace corvane::testing
