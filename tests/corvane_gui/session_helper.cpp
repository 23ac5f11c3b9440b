/*
 * Builds the fixed environment rows that helper programs of a private display run with, creating
 * their private runtime folder, and stops such a helper with SIGTERM if it has not already ended.
 */
#include "session_helper.h"

#include <signal.h>

#include <chrono>

namespace corvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> session_helper_environment(const std::string& display,
                                                    const fs::path& home) {
  fs::create_directories(home / "runtime");
  // Owner-only, as XDG_RUNTIME_DIR requires.
  fs::permissions(home / "runtime", fs::perms::owner_all);
  return {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "DISPLAY=" + display,
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
  };
}

void stop_session_helper(vantorine::testing::ChildProcess& process) {
  // A zero wait only checks whether the helper has already ended.
  if (!process.wait_exit(0ms)) {
    process.send_signal(SIGTERM);
    process.wait_exit(5s);
  }
}

}  // namespace corvane::testing
