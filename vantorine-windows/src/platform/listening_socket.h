#pragma once

#include <cstdint>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "common/result.h"

namespace vantorine::platform {

// The native handle of a socket as the runtime's I/O layer takes it (an int here, a SOCKET on
// Windows).
using NativeSocket = boost::asio::ip::tcp::acceptor::native_handle_type;

// The host server's listening socket, bound by us rather than by the runtime so that every step
// of the start can fail on the caller's thread with its own text. One owner; closing happens in
// the destructor unless the handle was released to the runtime.
//
// Sockets made here are close-on-exec (never inherited by a child process) and use
// SO_REUSEADDR, so a stop followed at once by a start on the same port binds again while a
// second live listener on that port is still refused.
class ListeningSocket {
 public:
  ListeningSocket() = default;
  explicit ListeningSocket(NativeSocket handle) : handle_(handle) {}
  ~ListeningSocket() { close(); }
  ListeningSocket(ListeningSocket&& other) noexcept : handle_(other.release()) {}
  ListeningSocket& operator=(ListeningSocket&& other) noexcept;
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  bool is_open() const { return handle_.has_value(); }
  NativeSocket native() const { return *handle_; }
  // Gives up ownership: the caller (the runtime) closes the socket from now on.
  NativeSocket release();
  void close();

 private:
  std::optional<NativeSocket> handle_;
};

// Creates an IPv4 TCP socket, binds it to 0.0.0.0 (`all_addresses`) or 127.0.0.1 and the given
// port (0: the system chooses) and listens with a backlog of 128. The error is the system error
// text alone; the caller adds its own words.
Result<ListeningSocket> open_listening_socket(bool all_addresses, std::uint16_t port);

// Switches the socket to non-blocking mode. Error: the system error text.
Status set_non_blocking(ListeningSocket& socket);

// Reads back the port the socket is bound to. Error: the system error text.
Result<std::uint16_t> bound_port(const ListeningSocket& socket);

// Keeps a connection the runtime accepted out of every child process this program starts
// (close-on-exec here, not inheritable on Windows). The runtime's accept cannot set this itself,
// so there is a short window between the accept and this call; the child process starters close
// every descriptor they did not mean to pass on as well, so the window leaks nothing. Error: the
// system error text (the caller closes the connection).
Status keep_from_child_processes(NativeSocket connection);

// Closes a socket handle that nobody else owns (an accepted one the runtime refused).
void close_socket(NativeSocket handle);

}  // namespace vantorine::platform
