/*
 * Runs a program as a child process whose standard output goes into a pipe. read_line gathers pipe
 * data in pending_ and hands it out one line at a time. wait_exit records the exit status in
 * exit_. Once exit_ is set, send_signal refuses and the destructor neither kills nor reaps the
 * child, so a test should call wait_exit after killing it.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace vantorine::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
  int pipe_fds[2];
  // With close-on-exec, neither pipe end leaks into the child; the dup2 copy onto standard output
  // does not carry the flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    // After a failed spawn started() reports false, but the read end is still kept and later
    // closed.
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read returns zero once the child's output ends, so
  // read_line reports the end rather than waiting.
  close(pipe_fds[1]);
  stdout_fd_ = pipe_fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd wanted{stdout_fd_, POLLIN, 0};
    // The poll waits only for the time left before the deadline; a time-out or a poll error both
    // give an empty result.
    if (poll(&wanted, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[512];
    ssize_t got = read(stdout_fd_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

bool ChildProcess::send_signal(int signal) {
  return pid_ > 0 && !exit_ && kill(pid_, signal) == 0;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exit_) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // For example, exit(3) gives 3 and a SIGKILL gives -1.
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    // The check is non-blocking, so the loop checks again every 5 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exit_;
}

}  // namespace vantorine::testing
