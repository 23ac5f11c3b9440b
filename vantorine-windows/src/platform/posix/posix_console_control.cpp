#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/console_control.h"

namespace vantorine::platform {
namespace {

// The handler's only work: sem_post is async-signal-safe.
sem_t g_wake;

extern "C" void wake_watcher(int) {
  const int saved = errno;
  sem_post(&g_wake);
  errno = saved;
}

constexpr int kControlSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

class PosixConsoleControl final : public ConsoleControl {
 public:
  Status install(std::function<void()> on_event) override {
    if (sem_init(&g_wake, 0, 0) != 0) return make_error(std::strerror(errno));
    // A parent may hand these down blocked; the watcher and every later thread inherit this.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : kControlSignals) sigaddset(&signals, signal_number);
    if (int error = pthread_sigmask(SIG_UNBLOCK, &signals, nullptr); error != 0) {
      return make_error(std::strerror(error));
    }
    try {
      // Detached on purpose: it waits without a time limit for as long as the process lives.
      std::thread([on_event = std::move(on_event)] {
        pthread_setname_np(pthread_self(), "ctrl-c");
        for (;;) {
          if (sem_wait(&g_wake) != 0) {
            if (errno == EINTR) continue;
            return;
          }
          on_event();
        }
      }).detach();
    } catch (const std::system_error& error) {
      return make_error(error.what());
    }
    struct sigaction action {};
    action.sa_handler = wake_watcher;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : kControlSignals) {
      if (sigaction(signal_number, &action, nullptr) != 0) {
        return make_error(std::string(strsignal(signal_number)) + ": " + std::strerror(errno));
      }
    }
    return {};
  }
};

}  // namespace

ConsoleControl& system_console_control() {
  static PosixConsoleControl control;
  return control;
}

}  // namespace vantorine::platform
