/*
 * Starts a helper program detached from this one and tracks it until it is reaped. The starter
 * runs posix_spawn with the standard streams on /dev/null, every descriptor above 2 closed, a
 * session of its own, and default signal handling. The object it returns checks or forces the
 * helper's exit through waitpid. It remembers once it has reaped the child, so that id is never
 * waited on again.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/detached_process.h"
#include "platform/system_error_text.h"

extern char** environ;

namespace vantorine::platform {
namespace {

class PosixDetachedProcess final : public DetachedProcess {
 public:
  explicit PosixDetachedProcess(pid_t pid) : pid_(pid) {}

  Result<bool> exited() override {
    // After reaping, the pid may already name another process, so waitpid is not called with it
    // again.
    if (reaped_) return true;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done < 0) return make_error(last_system_error_text());
    // waitpid gives 0 while the child still runs; only its own pid coming back marks it reaped.
    if (done == pid_) reaped_ = true;
    return reaped_;
  }

  void end_and_wait() override {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    // The wait is retried only on EINTR; any other failure also ends it, and the child counts as
    // reaped.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

class PosixDetachedProcessStarter final : public DetachedProcessStarter {
 public:
  Result<std::unique_ptr<DetachedProcess>> start(
      const std::filesystem::path& program, const std::vector<std::string>& arguments) override {
    std::vector<std::string> texts;
    texts.push_back(program.string());
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into texts, so texts must stay alive and unchanged until posix_spawn has
    // returned.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Every other descriptor is closed, close-on-exec or not: a listening socket or lock file
    // inherited by the helper would outlive the program and block its restart.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A session of its own; default signal actions and an empty mask, whatever this process
    // had set for its threads.
    sigset_t all_signals;
    sigset_t no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, texts[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn gives its error as the return value, not through errno.
    if (failed != 0) return make_error(system_error_text(failed));
    return std::unique_ptr<DetachedProcess>(std::make_unique<PosixDetachedProcess>(pid));
  }
};

}  // namespace

DetachedProcessStarter& system_detached_processes() {
  // Allocated and never deleted, so no destructor runs for the starter at exit.
  static PosixDetachedProcessStarter* const starter = new PosixDetachedProcessStarter;
  return *starter;
}

}  // namespace vantorine::platform
