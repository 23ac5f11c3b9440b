// The listening socket's ownership, the same on both systems; the socket calls are in each
// system's listening_socket file.
#include "platform/listening_socket.h"

namespace vantorine::platform {

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

void ListeningSocket::close() {
  if (handle_) close_socket(*handle_);
  handle_.reset();
}

}  // namespace vantorine::platform
