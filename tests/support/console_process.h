#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_paths.h"

extern char** environ;

namespace vantorine::testing {

// The console host run as a real process with the arguments and host variables a test gives
// (host variables of the test's own environment are left out), its standard output and error
// read through pipes. Killed and reaped when dropped if it still runs.
class ConsoleProcess {
 public:
  ConsoleProcess(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& variables) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("VANTORINE_", 0) == 0 || text.rfind("CORVANE_", 0) == 0) continue;
      // A variable the test gives replaces the inherited one (getenv finds the first).
      if (variables.count(text.substr(0, text.find('='))) != 0) continue;
      environment.push_back(text);
    }
    for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);

    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const std::string program = bin_path("vantorine-windows");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }

  ~ConsoleProcess() {
    if (pid_ > 0 && !exit_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line of standard output with its line feed; empty on time-out or end.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = out_.find('\n'); end != std::string::npos) {
        std::string line = out_.substr(0, end + 1);
        out_.erase(0, end + 1);
        return line;
      }
      if (!pump(deadline)) return std::nullopt;
    }
  }

  // Reads until standard error holds `part`; false when it does not within `limit`.
  bool wait_error_output(const std::string& part,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (err_.find(part) == std::string::npos) {
      if (!pump(deadline)) return false;
    }
    return true;
  }
  // Standard error as read so far.
  const std::string& error_output() const { return err_; }

  // Reads both streams to their end and waits for the exit code (-1: killed by a signal).
  struct Outcome {
    std::optional<int> exit_code;
    std::string out;
    std::string err;
  };
  Outcome finish(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
      if (!pump(deadline)) break;
    }
    Outcome outcome{wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())),
                    out_, err_};
    return outcome;
  }

  // True once the process catches SIGHUP, SIGINT, SIGQUIT and SIGTERM (its console control
  // handler is installed, which happens just after the banner); false after `limit`.
  bool wait_control_handlers(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const unsigned long long wanted = (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1)) |
                                      (1ull << (SIGQUIT - 1)) | (1ull << (SIGTERM - 1));
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        if ((caught & wanted) == wanted) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  bool send_signal(int signal_number) {
    return pid_ > 0 && !exit_ && kill(pid_, signal_number) == 0;
  }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exit_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return exit_;
  }

 private:
  // Reads what either stream has; false on time-out or when both have ended.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    std::vector<pollfd> wanted;
    if (out_fd_ >= 0) wanted.push_back({out_fd_, POLLIN, 0});
    if (err_fd_ >= 0) wanted.push_back({err_fd_, POLLIN, 0});
    if (wanted.empty()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (poll(wanted.data(), wanted.size(), static_cast<int>(left.count())) <= 0) return false;
    for (const auto& ready : wanted) {
      if (ready.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(ready.fd, buffer, sizeof buffer);
      const bool is_out = ready.fd == out_fd_;
      if (got <= 0) {
        close(ready.fd);
        (is_out ? out_fd_ : err_fd_) = -1;
        continue;
      }
      (is_out ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> exit_;
};

}  // namespace vantorine::testing
