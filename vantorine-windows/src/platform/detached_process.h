#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace vantorine::platform {

// A helper process started to outlive this program (the update script). Dropping the handle
// leaves the process running; nothing waits for it.
class DetachedProcess {
 public:
  virtual ~DetachedProcess() = default;
  // True once the process has ended, whatever its exit code. An Error means the system could not
  // tell (its error text); the caller gives up on the helper.
  virtual Result<bool> exited() = 0;
  // Ends the process and waits until it is gone. For a helper that never became ready.
  virtual void end_and_wait() = 0;
};

// Starts helper processes detached from this one: a session of their own without a terminal,
// standard input, output and error on the null device, no other descriptor of this process
// inherited (the program's listening socket and lock stay its own), and no signal when this
// process ends. The environment is inherited. On Windows: a process group of its own, no
// console window, no handle inherited at all, and out of this program's job where the job lets
// it go.
class DetachedProcessStarter {
 public:
  virtual ~DetachedProcessStarter() = default;
  // Runs `program` with `arguments` (not counting the program itself). An Error is the system's
  // reason the process could not be started.
  virtual Result<std::unique_ptr<DetachedProcess>> start(
      const std::filesystem::path& program, const std::vector<std::string>& arguments) = 0;
};

DetachedProcessStarter& system_detached_processes();

}  // namespace vantorine::platform
