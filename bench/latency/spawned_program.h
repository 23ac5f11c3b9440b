#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantorine::bench {

// A program the benchmark starts: its standard output is read line by line, its standard error
// goes to a file (or stays the benchmark's own when no file is named). Dropping it interrupts
// the program (SIGINT, as Ctrl+C), gives it two seconds, then kills it, and reaps it.
class SpawnedProgram {
 public:
  // `environment`: the whole environment of the program, "NAME=value" each.
  SpawnedProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& stderr_path);
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line without its line break; nothing on time-out or at the end of the output.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // SIGINT, then SIGKILL when the program has not ended within `limit`; reaps it.
  void stop(std::chrono::milliseconds limit = std::chrono::seconds(2));

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
};

// This process's environment without the host's own variables (VANTORINE_*, CORVANE_*), so that
// a setting left in the caller's shell cannot change what is measured.
std::vector<std::string> environment_without_host_settings();

}  // namespace vantorine::bench
