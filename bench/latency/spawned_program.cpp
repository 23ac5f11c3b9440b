/*
 * Starts a child program with posix_spawn, its standard output piped back to this process and its
 * standard error optionally appended to a file, reads that output line by line under a deadline,
 * and ends it with SIGINT and then SIGKILL. The constructor keeps the pipe's read end in
 * `stdout_fd_`. `read_line` keeps unread bytes in `pending_` between calls. `stop` reaps the child
 * and resets `pid_`, so the destructor's own `stop` does nothing after an explicit one.
 */
#include "spawned_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// Read only by `environment_without_host_settings`; the child gets the `environment` list passed
// to the constructor, not this.
extern char** environ;

namespace vantorine::bench {

SpawnedProgram::SpawnedProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment,
                               const std::string& stderr_path) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (!stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  // posix_spawn does not search PATH, so `program` must be a path; argv[0] is that same string.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Without closing this copy of the write end, the pipe would never report end of output after
  // the child exits, and `read_line` would wait out its limit.
  close(out[1]);
  stdout_fd_ = out[0];
}

SpawnedProgram::~SpawnedProgram() {
  stop();
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::optional<std::string> SpawnedProgram::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Lines already buffered are returned without touching the pipe; for example, one read of
    // "a\nb\nc" serves "a" and then "b", and "c" waits for its break.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stdout_fd_ < 0) return std::nullopt;
    pollfd wanted{stdout_fd_, POLLIN, 0};
    // Zero is a time-out and a negative value is an error, including an interrupted wait; both
    // give nothing.
    if (poll(&wanted, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[512];
    const ssize_t got = read(stdout_fd_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

void SpawnedProgram::stop(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return;
  kill(pid_, SIGINT);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Zero means the child still runs; a reaped child or an error both end the loop.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

std::vector<std::string> environment_without_host_settings() {
  std::vector<std::string> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // `rfind(prefix, 0) == 0` is a prefix test.
    if (text.rfind("VANTORINE_", 0) == 0 || text.rfind("CORVANE_", 0) == 0) continue;
    kept.push_back(text);
  }
  return kept;
}

}  // namespace vantorine::bench
