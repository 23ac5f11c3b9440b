#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process_signals.h"

namespace vantorine::platform {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's only work: sem_post is async-signal-safe.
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
  if (sem_init(&g_quit_wake, 0, 0) != 0) return make_error(std::strerror(errno));
  try {
    // Detached on purpose: it waits without a time limit for as long as the process lives.
    std::thread([on_quit = std::move(on_quit)] {
      pthread_setname_np(pthread_self(), "quit-signals");
      for (;;) {
        if (sem_wait(&g_quit_wake) != 0) {
          if (errno == EINTR) continue;
          return;
        }
        on_quit();
      }
    }).detach();
  } catch (const std::system_error& error) {
    return make_error(error.what());
  }
  // A handler, not the inherited disposition: SIG_IGN survives exec, so a program started in the
  // background by a shell or under nohup would otherwise never hear these.
  struct sigaction action {};
  action.sa_handler = wake_quit_watcher;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : kQuitSignals) {
    if (sigaction(signal_number, &action, nullptr) != 0) {
      return make_error(std::string(strsignal(signal_number)) + ": " + std::strerror(errno));
    }
    sigaddset(&signals, signal_number);
  }
  // A parent may hand them down blocked as well.
  if (int error = pthread_sigmask(SIG_UNBLOCK, &signals, nullptr); error != 0) {
    return make_error(std::strerror(error));
  }
  return {};
}

}  // namespace vantorine::platform
