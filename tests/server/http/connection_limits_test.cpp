// The limits that keep connections from piling up: a head that never completes, an idle
// connection, the number of open connections, the size of a request head, and the answers'
// headers as a client on a real socket meets them.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "server/support/server_test_routes.h"
#include "support/test_server.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using testing::HttpClient;
using testing::TestServer;
using Clock = std::chrono::steady_clock;

// A bare TCP connection that writes a byte at a time and notices at once when the server has
// closed it (HttpClient's reads close the connection on their own time-out, so they cannot be
// used to look without waiting).
class TrickleConnection {
 public:
  explicit TrickleConnection(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TrickleConnection() {
    if (fd_ >= 0) close(fd_);
  }
  TrickleConnection(const TrickleConnection&) = delete;
  TrickleConnection& operator=(const TrickleConnection&) = delete;

  bool connected() const { return connected_; }
  bool send_byte(char byte) { return send(fd_, &byte, 1, MSG_NOSIGNAL) == 1; }
  // True when the server closed the connection (end of stream or reset) within `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    pollfd wanted{fd_, POLLIN, 0};
    if (poll(&wanted, 1, static_cast<int>(limit.count())) <= 0) return false;
    char byte = 0;
    const ssize_t got = recv(fd_, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(ConnectionLimits, TheDefaultsAreTenSecondsThirtySecondsAnd256ConnectionsWith32APeer) {
  ServerEnvironment environment;
  EXPECT_EQ(environment.request_deadline, 10s);
  EXPECT_EQ(environment.idle_limit, 30s);
  EXPECT_EQ(environment.connection_limit, 256u);
  EXPECT_EQ(environment.connections_per_peer, 32u);
}

TEST(ConnectionLimits, AHeadSentByteByByteIsClosedByTheRequestDeadline) {
  ServerEnvironment environment;
  environment.request_deadline = 400ms;
  auto server = testing::start_test_server(std::move(environment));
  ASSERT_TRUE(server);

  // A head that completes within the deadline is answered, however it is cut up.
  HttpClient quick(server->port());
  const std::string head = quick.request_text({.target = "/nothing"});
  ASSERT_TRUE(quick.send_raw(head.substr(0, 10)));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(quick.send_raw(head.substr(10)));
  auto answered = quick.read_reply(false);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->status, 404);

  // One byte every 50 ms: the 70-byte head would take 3.5 s.
  TrickleConnection slow(server->port());
  ASSERT_TRUE(slow.connected());
  const auto began = Clock::now();
  std::size_t sent = 0;
  bool closed = false;
  while (!closed && sent < head.size() && Clock::now() - began < 3s) {
    if (!slow.send_byte(head[sent])) break;
    ++sent;
    closed = slow.closed_within(50ms);
  }
  const auto took = Clock::now() - began;
  EXPECT_TRUE(closed || slow.closed_within(100ms)) << "still open after " << sent << " bytes";
  EXPECT_LT(sent, head.size());
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(server->state().request_permits.available(), 64);
}

TEST(ConnectionLimits, AnIdleConnectionClosesAfterTheIdleLimit) {
  ServerEnvironment environment;
  environment.idle_limit = 300ms;
  auto server = testing::start_test_server(std::move(environment));
  ASSERT_TRUE(server);

  // A kept-alive connection that is used more often than the limit stays open.
  HttpClient busy(server->port());
  const auto began = Clock::now();
  for (int index = 0; index < 5; ++index) {
    auto reply = busy.get("/nothing");
    ASSERT_TRUE(reply.has_value()) << index;
    EXPECT_TRUE(reply->keep_alive);
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_GT(Clock::now() - began, 600ms);

  // Then it falls silent, as does a connection that never sends a byte (its time counted from
  // before its connect, as the server's may start as soon as the connection is there).
  const auto quiet = Clock::now();
  HttpClient silent(server->port());
  EXPECT_TRUE(busy.closed_by_server(2s));
  EXPECT_TRUE(silent.closed_by_server(2s));
  EXPECT_GE(Clock::now() - quiet, 250ms);
  EXPECT_LT(Clock::now() - quiet, 1500ms);
}

TEST(ConnectionLimits, The257thConnectionTakesTheOldestAnsweredOnesPlaceWhile255StayServed) {
  // The cap alone: here one peer address may use all of it.
  ServerEnvironment environment;
  environment.connections_per_peer = 256;
  auto server = testing::start_test_server(std::move(environment));
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<HttpClient>> open;
  for (int index = 0; index < 256; ++index) {
    open.push_back(std::make_unique<HttpClient>(server->port()));
    auto reply = open.back()->get("/nothing");
    ASSERT_TRUE(reply.has_value()) << index;
    ASSERT_EQ(reply->status, 404) << index;
  }

  // All 256 wait for their next request; the oldest gives way, and no other.
  HttpClient extra(server->port());
  ASSERT_TRUE(extra.connected());
  const auto began = Clock::now();
  EXPECT_TRUE(open.front()->closed_by_server(2s));
  EXPECT_LT(Clock::now() - began, 1s);
  auto served = extra.get("/nothing");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->status, 404);

  for (std::size_t index = 1; index < open.size(); ++index) {
    auto reply = open[index]->get("/nothing");
    ASSERT_TRUE(reply.has_value()) << index;
    EXPECT_EQ(reply->status, 404) << index;
  }

  // A connection that ends makes room for a new one.
  open.pop_back();
  const auto deadline = Clock::now() + 5s;
  std::optional<testing::HttpReply> next;
  while (!next && Clock::now() < deadline) {
    next = testing::http_request(server->port(), {.target = "/nothing"});
    if (!next) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->status, 404);
}

// A head of `size` bytes: the request line, the host and cookies enough to fill it.
std::string head_of(HttpClient& client, std::size_t size) {
  std::string head = client.request_text({.target = "/nothing"});
  std::string cookies = "cookie: ";
  for (int index = 0; head.size() + cookies.size() + 2 < size; ++index) {
    cookies += "c" + std::to_string(index) + "=" + std::string(40, 'v') + "; ";
  }
  cookies.resize(size - head.size() - 2);
  head.insert(head.size() - 2, cookies + "\r\n");
  return head;
}

TEST(ConnectionLimits, HeadsUpTo64KiBAreAnsweredAndLargerOnesGet431) {
  auto server = testing::start_test_server();
  ASSERT_TRUE(server);
  for (std::size_t size : {9 * 1024, 60 * 1024, 64 * 1024}) {
    HttpClient client(server->port());
    const std::string head = head_of(client, size);
    ASSERT_EQ(head.size(), size);
    ASSERT_TRUE(client.send_raw(head));
    auto reply = client.read_reply(false);
    ASSERT_TRUE(reply.has_value()) << size;
    EXPECT_EQ(reply->status, 404) << size;
    EXPECT_TRUE(reply->keep_alive) << size;
  }

  for (std::size_t size : {64 * 1024 + 1, 70 * 1024}) {
    HttpClient client(server->port());
    ASSERT_TRUE(client.send_raw(head_of(client, size)));
    auto reply = client.read_reply(false);
    ASSERT_TRUE(reply.has_value()) << size;
    EXPECT_EQ(reply->status, 431) << size;
    EXPECT_EQ(reply->body, "") << size;
    testing::expect_security_headers(*reply);
    EXPECT_FALSE(reply->has_header("server")) << size;
    EXPECT_FALSE(reply->keep_alive) << size;
    EXPECT_TRUE(client.closed_by_server()) << size;
  }
  EXPECT_EQ(server->state().request_permits.available(), 64);
}

TEST(ConnectionLimits, NoAnswerNamesTheServerSoftware) {
  auto server = testing::start_test_server();
  ASSERT_TRUE(server);
  const testing::HttpRequestPlan requests[] = {
      {.target = "/"},
      {.method = "HEAD", .target = "/app.js"},
      {.target = "/nothing"},
      {.method = "POST", .target = "/"},
      {.target = "/", .send_host = false},
  };
  for (const auto& request : requests) {
    auto reply = testing::http_request(server->port(), request);
    ASSERT_TRUE(reply.has_value()) << request.method << " " << request.target;
    EXPECT_FALSE(reply->has_header("server")) << reply->status << " " << reply->header("server");
  }
}

}  // namespace
}  // namespace vantorine
