/*
 * Gives the program one console-control object for interrupt, terminate, hangup and quit signals:
 * install hands them to the shared signal watcher, whose handler only posts g_wake for a watcher
 * thread to pick up.
 */
#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <utility>

#include "platform/console_control.h"
#include "platform/linux/posix/posix_signal_watch.h"

namespace vantorine::platform {
namespace {

sem_t g_wake;

extern "C" void wake_watcher(int) {
  // sem_post may change errno, so restoring it leaves the interrupted code's errno as it was.
  const int saved = errno;
  sem_post(&g_wake);
  errno = saved;
}

constexpr int kControlSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

class PosixConsoleControl final : public ConsoleControl {
 public:
  Status install(std::function<void()> on_event) override {
    return watch_signals(g_wake, wake_watcher, kControlSignals, "ctrl-c", std::move(on_event));
  }
};

}  // namespace

ConsoleControl& system_console_control() {
  static PosixConsoleControl control;
  return control;
}

}  // namespace vantorine::platform
