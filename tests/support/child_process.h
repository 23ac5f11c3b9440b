#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorine::testing {

// A program started by a test, with its standard output readable line by line. Killed (and
// reaped) when dropped if it is still running.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output, without its line break; empty on time-out or end.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // On Windows: SIGINT and SIGTERM send Ctrl+Break to the child's own process group, any other
  // number ends the process.
  bool send_signal(int signal);
  // The exit status when the program exited normally within `limit`; -1 for a signal death;
  // empty when it is still running.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  // Windows: the process and the read end of its output pipe.
  std::intptr_t process_ = 0;
  std::intptr_t stdout_ = 0;
  std::string pending_;
  std::optional<int> exit_;
};

}  // namespace vantorine::testing
