#include <winsock2.h>
// After winsock2.h, which they need.
#include <windows.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/listening_socket.h"
#include "platform/system_error_text.h"

namespace vantorine::platform {
namespace {

std::string last_socket_error_text() {
  return system_error_text(WSAGetLastError());
}

// Windows Sockets must be started once per process before the first socket call; the runtime
// starts them too, but a socket may be opened here before the runtime's first object exists.
bool start_sockets() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

NativeSocket ListeningSocket::release() {
  NativeSocket handle = handle_.value_or(INVALID_SOCKET);
  handle_.reset();
  return handle;
}

void close_socket(NativeSocket handle) {
  ::closesocket(handle);
}

Result<ListeningSocket> open_listening_socket(bool all_addresses, std::uint16_t port) {
  if (!start_sockets()) return make_error(last_socket_error_text());
  // Overlapped, as the runtime's completion port needs; not inheritable from its first instant.
  const SOCKET handle = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) return make_error(last_socket_error_text());
  ListeningSocket socket(handle);
  // On Windows SO_REUSEADDR would let a second live listener take the port over. Exclusive use
  // refuses any second listener, and a port whose last listener has stopped binds again at once
  // (Windows keeps no listening port in TIME_WAIT).
  BOOL on = TRUE;
  if (::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
    return make_error(last_socket_error_text());
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(all_addresses ? INADDR_ANY : INADDR_LOOPBACK);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return make_error(last_socket_error_text());
  }
  if (::listen(handle, 128) != 0) return make_error(last_socket_error_text());
  return socket;
}

Status set_non_blocking(ListeningSocket& socket) {
  u_long on = 1;
  if (::ioctlsocket(socket.native(), FIONBIO, &on) != 0)
    return make_error(last_socket_error_text());
  return {};
}

Result<std::uint16_t> bound_port(const ListeningSocket& socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(socket.native(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return make_error(last_socket_error_text());
  }
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

Status keep_from_child_processes(NativeSocket connection) {
  if (!SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(connection)),
                            HANDLE_FLAG_INHERIT, 0)) {
    return make_error(last_system_error_text());
  }
  return {};
}

}  // namespace vantorine::platform
