/*
 * Wraps IPv4 TCP listening sockets as plain descriptors. open_listening_socket creates, binds and
 * listens; callers may then make the socket non-blocking, read back the bound port, or release the
 * descriptor. Accepted connections can be marked close-on-exec so that started child processes do
 * not inherit them.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/listening_socket.h"
#include "platform/system_error_text.h"

namespace vantorine::platform {

NativeSocket ListeningSocket::release() {
  // An empty wrapper releases -1, and afterwards the wrapper holds no descriptor.
  NativeSocket handle = handle_.value_or(-1);
  handle_.reset();
  return handle;
}

void close_socket(NativeSocket handle) {
  ::close(handle);
}

Result<ListeningSocket> open_listening_socket(bool all_addresses, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return make_error(last_system_error_text());
  ListeningSocket socket(fd);
  int on = 1;
  // SO_REUSEADDR lets a restarted program bind the port while old connections still linger in
  // TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return make_error(last_system_error_text());
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(all_addresses ? INADDR_ANY : INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return make_error(last_system_error_text());
  }
  if (::listen(fd, 128) != 0) return make_error(last_system_error_text());
  return socket;
}

Status set_non_blocking(ListeningSocket& socket) {
  int flags = ::fcntl(socket.native(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.native(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return make_error(last_system_error_text());
  }
  return {};
}

// When the socket was opened with port 0, the system chose a free port; this reads back which one.
Result<std::uint16_t> bound_port(const ListeningSocket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket.native(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return make_error(last_system_error_text());
  }
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

Status keep_from_child_processes(NativeSocket connection) {
  const int flags = ::fcntl(connection, F_GETFD);
  if (flags < 0 || ::fcntl(connection, F_SETFD, flags | FD_CLOEXEC) != 0) {
    return make_error(last_system_error_text());
  }
  return {};
}

}  // namespace vantorine::platform
