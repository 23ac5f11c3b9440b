/*
 * Sets SIGPIPE to be ignored, so a write to a closed socket fails with EPIPE instead of ending the
 * process. Terminate, interrupt and hangup signals go to a quit callback through the shared signal
 * watcher, with their own semaphore.
 */
#include <semaphore.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/linux/posix/posix_signal_watch.h"
#include "platform/process_signals.h"

namespace vantorine::platform {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

sem_t g_quit_wake;

extern "C" void wake_quit_watcher(int) {
  const int saved = errno;
  sem_post(&g_quit_wake);
  errno = saved;
}

}  // namespace

void ignore_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

Status watch_quit_signals(std::function<void()> on_quit) {
  return watch_signals(g_quit_wake, wake_quit_watcher, kQuitSignals, "quit-signals",
                       std::move(on_quit));
}

}  // namespace vantorine::platform
