/*
 * Checks the listening-socket helpers: a socket opened on port 0 is close-on-exec, can be switched
 * to non-blocking, and reports the nonzero port the system chose. A second listener on that port
 * fails with the system's error text until the first is closed. An accepted descriptor gains
 * close-on-exec through keep_from_child_processes, which fails once the descriptor is closed.
 */
#include "platform/listening_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/http_client.h"

namespace vantorine::platform {
namespace {

bool close_on_exec(int fd) {
  // F_GETFD returns the descriptor flags, not the file status flags that F_GETFL reads below.
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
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

  auto second = open_listening_socket(false, *port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error_text(), "Address already in use (os error 98)");

  socket->close();
  // Closing frees the port, so the same port can be listened on again.
  EXPECT_TRUE(open_listening_socket(false, *port).ok());
}

TEST(ListeningSocket, AConnectionKeptFromChildProcessesIsCloseOnExec) {
  auto socket = open_listening_socket(false, 0);
  ASSERT_TRUE(socket.ok());
  vantorine::testing::HttpClient client(*bound_port(socket.value()));
  ASSERT_TRUE(client.connected());
  // Accepted as the runtime accepts: without the flag.
  const int accepted = ::accept(socket->native(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_FALSE(close_on_exec(accepted));
  ASSERT_TRUE(keep_from_child_processes(accepted).ok());
  EXPECT_TRUE(close_on_exec(accepted));
  close_socket(accepted);

  auto refused = keep_from_child_processes(accepted);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace vantorine::platform
