#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

// A private set of the folders the desktop program touches (HOME, LOCALAPPDATA,
// XDG_RUNTIME_DIR, XDG_CONFIG_HOME), so that no test ever reads or writes the real user's files.
// Removed with everything in it when dropped.
class PrivateUser {
 public:
  PrivateUser();
  ~PrivateUser();
  PrivateUser(const PrivateUser&) = delete;
  PrivateUser& operator=(const PrivateUser&) = delete;

  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }
  std::string local_app_data() const { return root_ + "/local"; }
  std::string runtime() const { return root_ + "/runtime"; }
  std::string config() const { return root_ + "/config"; }
  std::string settings_file() const { return local_app_data() + "/Corvane/settings.json"; }

  // The program's environment: the four folders, PATH, the sanitizer options, nothing else
  // (no DISPLAY unless a test adds one).
  std::map<std::string, std::string> environment() const;

 private:
  std::string root_;
};

struct ProgramRun {
  std::optional<int> exit_code;  // absent when the program was killed or did not end in time
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
};

// Runs a program to its end (or kills it after `limit`) with exactly `environment`.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

// A program that keeps running while the test does something else; killed when dropped.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  // True while the program has not exited.
  bool running();
  // Waits for the end; the exit code, or absent on a signal death or time-out.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // What the program wrote on its standard error stream so far.
  std::string err();

 private:
  void drain(int timeout_ms);

  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string err_;
  bool exited_ = false;
  std::optional<int> exit_code_;
};

}  // namespace corvane::testing
