// The connections that the running server accepted, looked at from the server's side of the
// socket: an HTTP connection and a WebSocket session both send small writes at once (TCP
// no-delay), so that the second write of a message pair never waits for the browser's delayed
// acknowledgement, and neither is inherited by a child process the program starts.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/support/ws_fixture.h"
#include "support/http_client.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;

// The server's end of every connection it accepted on `port`: the descriptors of this process
// whose own address has that port and that have a peer (the listener has none; the clients' own
// sockets have the port as their peer's).
std::vector<int> accepted_sockets(std::uint16_t port) {
  std::vector<int> found;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return found;
  while (dirent* entry = readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == dirfd(folder)) continue;
    sockaddr_in own{};
    socklen_t size = sizeof own;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0 ||
        own.sin_family != AF_INET || ntohs(own.sin_port) != port) {
      continue;
    }
    sockaddr_in peer{};
    size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) found.push_back(fd);
  }
  closedir(folder);
  return found;
}

bool no_delay(int fd) {
  int on = 0;
  socklen_t size = sizeof on;
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 && on != 0;
}

bool close_on_exec(int fd) {
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST_F(WsSessionTest, EveryAcceptedConnectionSendsSmallWritesAtOnceAndIsCloseOnExec) {
  // An HTTP connection kept open after its reply, and an open WebSocket session (which took the
  // connection over at the upgrade).
  HttpClient page(port());
  ASSERT_TRUE(page.connected());
  auto reply = page.get("/api/session");
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->keep_alive);
  auto session = open_session();

  std::vector<int> sockets = accepted_sockets(port());
  ASSERT_EQ(sockets.size(), 2u);
  for (int fd : sockets) {
    EXPECT_TRUE(no_delay(fd)) << "descriptor " << fd;
    EXPECT_TRUE(close_on_exec(fd)) << "descriptor " << fd;
  }
}

}  // namespace
}  // namespace vantorine::testing
