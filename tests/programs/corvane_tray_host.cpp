// A tray host as a desktop panel runs one: it owns org.kde.StatusNotifierWatcher on the session
// bus that DBUS_SESSION_BUS_ADDRESS names and takes every registration, until SIGTERM or SIGINT.
// scripts/test's desktop-like lane puts it on that lane's session bus, so that a test whose
// program reached the session it was started in would find a panel there, as on a desktop.
// Prints "ready" once it owns the name, and at the end one line for each tray item that
// registered.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "support/fake_status_notifier_watcher.h"

int main() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) {
    std::fputs("corvane-tray-host: DBUS_SESSION_BUS_ADDRESS is not set\n", stderr);
    return 2;
  }
  // Blocked before the watcher's thread starts, so that only sigwait takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  const auto watcher = corvane::testing::FakeStatusNotifierWatcher::start(address);
  if (!watcher) {
    std::fprintf(stderr, "corvane-tray-host: cannot own the watcher's name on %s\n", address);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop, &received);
  for (const auto& registration : watcher->registrations()) {
    std::printf("registered %s from %s\n", registration.service.c_str(),
                registration.sender.c_str());
  }
  return 0;
}
