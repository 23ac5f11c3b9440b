/*
 * Claims a free X display number by creating its lock file, then listens on both the abstract and
 * the filesystem socket name for that number. A background thread accepts each connection and
 * closes it at once. When the set number of connections has been refused, the thread closes the
 * listeners and replaces the socket path with a symlink to the given server's socket. The
 * destructor wakes the thread through a pipe, joins it, and removes the socket path and the lock
 * file.
 */
#include "support/refusing_display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantorine::testing {
namespace {

// A listening socket on `name`; an abstract name starts with a NUL byte. -1 when it is taken.
int listen_on(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  // The length counts only the name's bytes, because an abstract name is not NUL-terminated and is
  // defined by its length.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<RefusingDisplay> RefusingDisplay::start(const std::string& server_display,
                                                        int refusals) {
  std::unique_ptr<RefusingDisplay> display(new RefusingDisplay);
  // The destructor writes to this pipe to wake the serving thread out of poll.
  if (pipe2(display->wake_, O_CLOEXEC) != 0) return nullptr;
  // Numbers far above those Xvfb -displayfd picks; the lock file is taken first, as X servers do.
  for (int number = 600 + getpid() % 200; number < 1000; ++number) {
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    // O_EXCL makes creating the lock file the claim on the number; a number whose lock already
    // exists is skipped.
    const int lock_fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (lock_fd < 0) continue;
    char pid[16];
    // The pid is written right-aligned in ten characters, followed by a newline.
    const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
    (void)!write(lock_fd, pid, static_cast<std::size_t>(length));
    close(lock_fd);
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    display->abstract_listener_ = listen_on(std::string(1, '\0') + path);
    // The filesystem name is bound only after the abstract one succeeds.
    if (display->abstract_listener_ >= 0) display->path_listener_ = listen_on(path);
    // A number without both sockets is given up: its listeners are closed and its lock is removed
    // before the next number is tried.
    if (display->path_listener_ < 0) {
      display->close_listeners();
      unlink(lock.c_str());
      continue;
    }
    display->display_ = ":" + std::to_string(number);
    display->socket_path_ = path;
    display->lock_path_ = lock;
    // server_display is a name such as ":5"; dropping the colon gives that server's socket,
    // /tmp/.X11-unix/X5.
    const std::string server_socket = "/tmp/.X11-unix/X" + server_display.substr(1);
    display->thread_ = std::thread(
        [raw = display.get(), server_socket, refusals] { raw->serve(server_socket, refusals); });
    return display;
  }
  return nullptr;
}

void RefusingDisplay::serve(std::string server_socket, int refusals) {
  for (;;) {
    pollfd fds[3] = {
        {wake_[0], POLLIN, 0}, {abstract_listener_, POLLIN, 0}, {path_listener_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Readiness on the wake pipe ends the thread before any pending connection is looked at.
    if (fds[0].revents != 0) return;
    for (int i = 1; i < 3; ++i) {
      if (fds[i].revents == 0) continue;
      const int connection = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // Both listeners share one count. With refusals 3, the first two connections are closed and
      // the third triggers the switch. A refusals value below 1 is never reached, so every
      // connection is refused.
      const int count = refused_.fetch_add(1) + 1;
      if (count == refusals) {
        // The way to the real server is laid before this refusal reaches the client, so that
        // its next attempt, however soon, is let through.
        close_listeners();
        // Clients now reach the real server through the same path. The abstract name is gone once
        // its listener is closed.
        unlink(socket_path_.c_str());
        (void)!symlink(server_socket.c_str(), socket_path_.c_str());
        close(connection);
        return;
      }
      close(connection);
    }
  }
}

void RefusingDisplay::close_listeners() {
  if (abstract_listener_ >= 0) close(abstract_listener_);
  if (path_listener_ >= 0) close(path_listener_);
  // Setting both to -1 makes a second call, first from serve and then from the destructor, close
  // nothing twice.
  abstract_listener_ = path_listener_ = -1;
}

RefusingDisplay::~RefusingDisplay() {
  // A thread that has already returned after the switch is still joinable; the wake byte is then
  // simply never read.
  if (thread_.joinable()) {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
  }
  close_listeners();
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
  // Removing the socket path or symlink and the lock file frees the display number.
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
  if (!lock_path_.empty()) unlink(lock_path_.c_str());
}

}  // namespace vantorine::testing
