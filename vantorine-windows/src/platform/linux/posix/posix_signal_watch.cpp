/*
 * Sets up one signal watcher in a fixed order. It initializes the semaphore, starts a detached
 * thread that runs the callback once per post, and only then installs the handler and unblocks the
 * signals. So the handler never posts a semaphore that is not yet initialized, and posts made
 * before the thread runs are counted, not lost.
 */
#include "platform/linux/posix/posix_signal_watch.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vantorine::platform {

Status watch_signals(sem_t& wake, void (*handler)(int), std::span<const int> signals,
                     const char* thread_name, std::function<void()> on_signal) {
  if (sem_init(&wake, 0, 0) != 0) return make_error(std::strerror(errno));
  try {
    std::thread([&wake, thread_name, on_signal = std::move(on_signal)] {
      pthread_setname_np(pthread_self(), thread_name);
      for (;;) {
        // Any error other than EINTR ends the watcher thread for good.
        if (sem_wait(&wake) != 0) {
          if (errno == EINTR) continue;
          return;
        }
        on_signal();
      }
    }).detach();
  } catch (const std::system_error& error) {
    return make_error(error.what());
  }
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // With SA_RESTART, system calls that the signal interrupts resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigset_t unblocked;
  sigemptyset(&unblocked);
  for (int signal_number : signals) {
    if (sigaction(signal_number, &action, nullptr) != 0) {
      return make_error(std::string(strsignal(signal_number)) + ": " + std::strerror(errno));
    }
    sigaddset(&unblocked, signal_number);
  }
  if (int error = pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr); error != 0) {
    return make_error(std::strerror(error));
  }
  return {};
}

}  // namespace vantorine::platform
