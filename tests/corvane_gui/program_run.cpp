/*
 * Runs test subjects as child processes with posix_spawn. Each child gets exactly the environment
 * passed in, standard input from /dev/null, and standard error on a pipe; run_program also pipes
 * standard output. run_program polls both pipes until each reaches end of stream or the time limit
 * passes, kills the child on time-out, and always reaps it. RunningProgram keeps only the
 * standard-error pipe, drains it without blocking on each running(), wait() or err() call, and
 * reaps with WNOHANG. PrivateUser makes the throwaway folders whose paths environment() hands to
 * these children.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Spawned spawn(const std::string& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment, bool capture_out) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends out of the child; the dup2 copies on descriptors 1 and 2 lose
  // that flag and so survive exec.
  if ((capture_out && pipe2(out_pipe, O_CLOEXEC) != 0) || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture_out) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers point into argv_text and env_text, which must stay alive and unchanged until
  // posix_spawn has returned.
  for (auto& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  Spawned spawned;
  // posix_spawn takes `program` as a path and makes no PATH search.
  if (posix_spawn(&spawned.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) !=
      0) {
    throw std::runtime_error("cannot start " + program);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends, so a read reports end of stream once the child and anything
  // that inherited those descriptors have closed them.
  if (capture_out) close(out_pipe[1]);
  close(err_pipe[1]);
  spawned.out = out_pipe[0];
  spawned.err = err_pipe[0];
  return spawned;
}

// Reads what is there; false at end of stream.
bool read_some(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
  // EINTR counts as still open, so the caller polls again; end of stream and any other read error
  // close the stream.
  return got > 0 || (got < 0 && errno == EINTR);
}

std::optional<int> exit_code_of(int status) {
  // Only a normal exit yields a code; a death by signal yields none.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace

PrivateUser::PrivateUser() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-user-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // Each folder is owner-only, as XDG_RUNTIME_DIR must be private to its user.
  for (const auto& folder : {home(), runtime(), config()}) {
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }
}

PrivateUser::~PrivateUser() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::map<std::string, std::string> PrivateUser::environment() const {
  std::map<std::string, std::string> environment{
      {"HOME", home()},
      {"LOCALAPPDATA", local_app_data()},
      {"XDG_RUNTIME_DIR", runtime()},
      {"XDG_CONFIG_HOME", config()},
  };
  for (const char* inherited : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(inherited)) environment[inherited] = value;
  }
  return environment;
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment,
                       std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  const Spawned spawned = spawn(program, arguments, environment, true);
  ProgramRun run;
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now());
    if (left.count() <= 0) break;
    // A stream that has already ended gets fd -1, which poll ignores.
    pollfd fds[2] = {{out_open ? spawned.out : -1, POLLIN, 0},
                     {err_open ? spawned.err : -1, POLLIN, 0}};
    // A failed or timed-out poll goes round again, and the deadline check above ends the loop.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    if (fds[0].revents != 0) out_open = read_some(spawned.out, run.out);
    if (fds[1].revents != 0) err_open = read_some(spawned.err, run.err);
  }
  // A stream still open means time ran out, so the child is killed before the waitpid below, which
  // blocks until the child ends.
  if (out_open || err_open) kill(spawned.pid, SIGKILL);
  int status = 0;
  waitpid(spawned.pid, &status, 0);
  close(spawned.out);
  close(spawned.err);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // The exit code is kept only when both streams ended, so a killed run reports none.
  if (!out_open && !err_open) run.exit_code = exit_code_of(status);
  return run;
}

RunningProgram::RunningProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment) {
  const Spawned spawned = spawn(program, arguments, environment, false);
  pid_ = spawned.pid;
  err_fd_ = spawned.err;
}

RunningProgram::~RunningProgram() {
  // A child not yet seen to exit is killed and reaped, so no zombie is left behind.
  if (!exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(err_fd_);
}

void RunningProgram::drain(int timeout_ms) {
  pollfd fd{err_fd_, POLLIN, 0};
  while (poll(&fd, 1, timeout_ms) > 0 && read_some(err_fd_, err_)) timeout_ms = 0;
}

bool RunningProgram::running() {
  // Standard error is read first, so output written just before the exit is kept.
  drain(0);
  if (exited_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exited_ = true;
    exit_code_ = exit_code_of(status);
  }
  return !exited_;
}

std::optional<int> RunningProgram::wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (running() && Clock::now() < deadline) drain(20);
  return exited_ ? exit_code_ : std::nullopt;
}

std::string RunningProgram::err() {
  drain(0);
  return err_;
}

}  // namespace corvane::testing
