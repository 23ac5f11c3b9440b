#include "platform/linux/posix/posix_descendants.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace vantorine::platform {
namespace {

// Rounds of 10 ms in which children remained but none could be killed, before giving up.
constexpr int kIdleRoundLimit = 500;

// The process id a /proc entry names, or 0 for an entry that is no process.
pid_t pid_of_entry(const char* name) {
  if (name[0] == '\0') return 0;
  long value = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > 100'000'000) return 0;
    value = value * 10 + (*c - '0');
  }
  return static_cast<pid_t>(value);
}

// The parent field of /proc/<name>/stat, or -1 when the process is gone or the file unreadable.
// The command name in parentheses may hold any character, ")" too: the fields follow the last
// ")" ("... (name) S 1234 ..."), and no later field of the first 256 bytes holds one.
pid_t parent_of_entry(int proc_folder, const char* name) {
  char path[48];
  std::size_t length = 0;
  for (const char* c = name; *c != '\0' && length < 32; ++c) path[length++] = *c;
  for (const char* c = "/stat"; *c != '\0'; ++c) path[length++] = *c;
  path[length] = '\0';
  const int file = ::openat(proc_folder, path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  char stat[256];
  ssize_t got = -1;
  do {
    got = ::read(file, stat, sizeof stat);
  } while (got < 0 && errno == EINTR);
  ::close(file);
  if (got <= 0) return -1;
  ssize_t close_paren = got - 1;
  while (close_paren >= 0 && stat[close_paren] != ')') --close_paren;
  // ") S " and at least one digit.
  ssize_t at = close_paren + 4;
  if (close_paren < 0 || at >= got) return -1;
  long parent = 0;
  for (; at < got && stat[at] >= '0' && stat[at] <= '9'; ++at)
    parent = parent * 10 + (stat[at] - '0');
  return static_cast<pid_t>(parent);
}

// Sends SIGKILL to every child of `self` that /proc shows now; gives how many kills succeeded.
// A child cannot be reaped (and its id reused) by anyone but `self`, so the kill reaches the
// process that was read, even a moment later.
int kill_children(pid_t self) {
  const int proc_folder = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_folder < 0) return 0;
  // Static: the caller is single-threaded (a forked supervisor), and its stack stays small.
  alignas(dirent64) static char entries[8192];
  int killed = 0;
  for (;;) {
    const ssize_t got = ::getdents64(proc_folder, entries, sizeof entries);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const pid_t pid = pid_of_entry(entry->d_name);
      if (pid <= 0 || pid == self) continue;
      if (parent_of_entry(proc_folder, entry->d_name) == self && ::kill(pid, SIGKILL) == 0) {
        ++killed;
      }
    }
  }
  ::close(proc_folder);
  return killed;
}

}  // namespace

void end_all_descendants() {
  const pid_t self = ::getpid();
  int idle_rounds = 0;
  for (;;) {
    const int killed = kill_children(self);
    // After a kill one child ends soon: wait for it. Without one, only look.
    const pid_t ended = ::waitpid(-1, nullptr, __WALL | (killed > 0 ? 0 : WNOHANG));
    if (ended < 0) {
      if (errno == EINTR) continue;
      return;  // ECHILD: no child is left, so no descendant is either
    }
    if (ended > 0) {
      idle_rounds = 0;
      continue;
    }
    // Children remain that no kill reached (the list was read while one was being handed
    // over, or a child is out of this user's reach): look again shortly.
    if (++idle_rounds > kIdleRoundLimit) return;
    timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

void reap_ended_children() {
  while (::waitpid(-1, nullptr, __WALL | WNOHANG) > 0) {
  }
}

}  // namespace vantorine::platform
