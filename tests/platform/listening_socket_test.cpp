/*
 * Checks that a listening socket opened on port 0 reports a real port, is close-on-exec, can be
 * made non-blocking, and keeps a second listener off its port until it is closed. It also checks
 * that connections accepted from it are close-on-exec and have TCP_NODELAY set.
 */
#include "platform/listening_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/http_client.h"

namespace vantorine::platform {
namespace {

// F_GETFD reads the descriptor flags, where FD_CLOEXEC lives, not the status flags that F_GETFL
// returns.
bool close_on_exec(int fd) {
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

bool no_delay(int fd) {
  int on = 0;
  socklen_t size = sizeof on;
  // A failed getsockopt counts as no-delay being off.
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 && on != 0;
}

TEST(ListeningSocket, IsCloseOnExecAndRefusesASecondLiveListener) {
  auto socket = open_listening_socket(false, 0);
  ASSERT_TRUE(socket.ok()) << socket.error_text();
  EXPECT_TRUE(close_on_exec(socket->native()));
  ASSERT_TRUE(set_non_blocking(socket.value()).ok());
  EXPECT_TRUE((fcntl(socket->native(), F_GETFL) & O_NONBLOCK) != 0);
  auto port = bound_port(socket.value());
  ASSERT_TRUE(port.ok());
  EXPECT_NE(*port, 0);

  // The first socket still listens on this port, so this open fails.
  auto second = open_listening_socket(false, *port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error_text(), "Address already in use (os error 98)");

  socket->close();
  EXPECT_TRUE(open_listening_socket(false, *port).ok());
}

TEST(ListeningSocket, AcceptedConnectionsAreCloseOnExecAndSendSmallWritesAtOnce) {
  auto socket = open_listening_socket(false, 0);
  ASSERT_TRUE(socket.ok());
  ASSERT_TRUE(set_non_blocking(socket.value()).ok());
  // With nothing waiting, a non-blocking accept answers ok with an empty optional, not an error.
  auto none = accept_waiting_connection(socket->native());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  vantorine::testing::HttpClient client(*bound_port(socket.value()));
  ASSERT_TRUE(client.connected());
  Result<std::optional<NativeSocket>> accepted = std::optional<NativeSocket>();
  // Polls about a second, 1 ms apart, stopping at the first connection or error.
  for (int attempt = 0; attempt < 1000 && accepted.ok() && !accepted->has_value(); ++attempt) {
    accepted = accept_waiting_connection(socket->native());
    if (!accepted->has_value()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(accepted.ok() && accepted->has_value());
  EXPECT_TRUE(close_on_exec(**accepted));
  EXPECT_TRUE(no_delay(**accepted));
  close_socket(**accepted);
}

}  // namespace
}  // namespace vantorine::platform
