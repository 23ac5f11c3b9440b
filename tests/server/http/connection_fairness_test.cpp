// Connections are admitted fairly: silent sockets, however many, hold at most their own peer
// address's share and give way to new connections, kept-alive ones that have been answered give
// way once no silent one is left, a request head must be complete within the request deadline
// counted from the accept, and a request in progress or an upgraded session is never what gives
// way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/support/login_http.h"
#include "server/support/server_test_routes.h"
#include "server/support/ws_fixture.h"
#include "support/test_server.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HttpClient;

// A connection from a chosen loopback source address that the test writes to byte for byte and
// that notices at once when the server has closed it.
class RawConnection {
 public:
  RawConnection(std::uint16_t port, const std::string& source)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send_text(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // True when the server closed the connection (end of stream or reset) within `limit`; bytes
  // of an answer that come first are kept in `received`.
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd wanted{fd_, POLLIN, 0};
      if (::poll(&wanted, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
        return false;
      }
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
      if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
    }
  }

  std::string received;

 private:
  int fd_;
  bool connected_ = false;
};

std::string get_text(std::uint16_t port, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// A process-like holder of silent connections: keeps `count` connections from 127.0.0.1 open
// without sending a byte, and opens a new one for each the server closes, until it is dropped.
class SilentHolder {
 public:
  SilentHolder(std::uint16_t port, std::size_t count) : port_(port), count_(count) {
    thread_ = std::thread([this] { run(); });
  }
  ~SilentHolder() {
    stop_.store(true);
    thread_.join();
  }
  SilentHolder(const SilentHolder&) = delete;
  SilentHolder& operator=(const SilentHolder&) = delete;

  // Connections opened again after the server closed one.
  std::size_t reopened() const { return reopened_.load(); }
  // Connections opened so far, the first `count` included.
  std::size_t opened() const { return opened_.load(); }

 private:
  int open_one() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Non-blocking: with the server's listen queue full, a connect waits in the background.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    opened_.fetch_add(1);
    return fd;
  }

  void run() {
    std::vector<pollfd> held;
    while (held.size() < count_ && !stop_.load()) {
      const int fd = open_one();
      if (fd >= 0) held.push_back({fd, POLLIN, 0});
    }
    while (!stop_.load()) {
      if (::poll(held.data(), held.size(), 20) <= 0) continue;
      for (pollfd& one : held) {
        if (one.revents == 0) continue;
        char byte = 0;
        const ssize_t got = ::recv(one.fd, &byte, 1, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        ::close(one.fd);
        one.fd = open_one();
        one.revents = 0;
        if (one.fd >= 0) reopened_.fetch_add(1);
      }
      std::erase_if(held, [](const pollfd& one) { return one.fd < 0; });
      while (held.size() < count_ && !stop_.load()) {
        const int fd = open_one();
        if (fd < 0) break;
        held.push_back({fd, POLLIN, 0});
      }
    }
    for (const pollfd& one : held) ::close(one.fd);
  }

  std::uint16_t port_;
  std::size_t count_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> reopened_{0};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

TEST(ConnectionFairness, LoginsFromAnotherAddressSucceedWhileSilentSocketsAreHeld) {
  auto server = testing::start_test_server();
  ASSERT_TRUE(server);
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  const std::string login = login_testing::http_request(
      "POST", "/api/login",
      {{"host", host}, {"origin", "http://" + host}, {"content-type", "application/json"}},
      std::string(R"({"password":")") + testing::TestServer::kPassword + R"("})");

  SilentHolder holder(server->port(), 300);
  // The holder has its connections open and is opening the closed ones again.
  const auto holding = Clock::now() + 10s;
  while ((holder.opened() < 300 || holder.reopened() == 0) && Clock::now() < holding) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(holder.opened(), 300u);
  ASSERT_GT(holder.reopened(), 0u);

  // Two addresses, five logins each: the login limit allows five attempts per address.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const auto began = Clock::now();
    const login_testing::HttpReply reply = login_testing::http_exchange(
        server->port(), login, attempt % 2 == 0 ? "127.0.0.2" : "127.0.0.3");
    const auto took = Clock::now() - began;
    EXPECT_EQ(reply.status, 200) << attempt << ": " << reply.raw;
    EXPECT_TRUE(reply.header("set-cookie").has_value()) << attempt;
    EXPECT_LT(took, 2s) << attempt;
  }
  EXPECT_GT(holder.reopened(), 0u);
}

// Small limits: six connections in all, three of one peer address.
ServerEnvironment small_limits(std::shared_ptr<ShutdownWatch> gate = nullptr) {
  ServerEnvironment environment;
  environment.connection_limit = 6;
  environment.connections_per_peer = 3;
  if (gate) environment.extra_routes.push_back(testing::gated_route("/held", gate));
  return environment;
}

TEST(ConnectionFairness, APeerBeyondItsShareDisplacesItsOwnOldestSilentConnection) {
  auto server = testing::start_test_server(small_limits());
  ASSERT_TRUE(server);
  const std::uint16_t port = server->port();
  // A kept-alive connection that has been answered, then two silent ones.
  RawConnection kept(port, "127.0.0.1");
  ASSERT_TRUE(kept.connected());
  ASSERT_TRUE(kept.send_text(get_text(port, "/nothing")));
  EXPECT_FALSE(kept.closed_within(300ms));
  ASSERT_EQ(kept.received.rfind("HTTP/1.1 404", 0), 0u) << kept.received;
  kept.received.clear();
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int index = 0; index < 2; ++index) {
    silent.push_back(std::make_unique<RawConnection>(port, "127.0.0.1"));
    ASSERT_TRUE(silent.back()->connected());
  }
  // Another peer's silent connection is not this peer's to displace.
  RawConnection other(port, "127.0.0.2");
  ASSERT_TRUE(other.connected());
  EXPECT_FALSE(silent[0]->closed_within(200ms));

  RawConnection fourth(port, "127.0.0.1");
  ASSERT_TRUE(fourth.connected());
  EXPECT_TRUE(silent[0]->closed_within(2s));
  EXPECT_EQ(silent[0]->received, "");
  ASSERT_TRUE(fourth.send_text(get_text(port, "/nothing")));
  EXPECT_FALSE(fourth.closed_within(300ms));
  EXPECT_EQ(fourth.received.rfind("HTTP/1.1 404", 0), 0u) << fourth.received;
  EXPECT_FALSE(silent[1]->closed_within(50ms));
  EXPECT_FALSE(other.closed_within(50ms));
  ASSERT_TRUE(kept.send_text(get_text(port, "/nothing")));
  EXPECT_FALSE(kept.closed_within(300ms));
  EXPECT_EQ(kept.received.rfind("HTTP/1.1 404", 0), 0u) << kept.received;
}

// A client that keeps its answered connections open, as browsers do: at its share, its next
// connection takes the place of the oldest of them instead of being turned away.
TEST(ConnectionFairness, AnsweredKeptAliveConnectionsGiveWayWhenNoSilentOneIsLeft) {
  auto server = testing::start_test_server(small_limits());
  ASSERT_TRUE(server);
  const std::uint16_t port = server->port();
  std::vector<std::unique_ptr<RawConnection>> kept;
  for (int index = 0; index < 3; ++index) {
    kept.push_back(std::make_unique<RawConnection>(port, "127.0.0.1"));
    ASSERT_TRUE(kept.back()->connected());
    ASSERT_TRUE(kept.back()->send_text(get_text(port, "/nothing")));
    EXPECT_FALSE(kept.back()->closed_within(300ms));
    ASSERT_EQ(kept.back()->received.rfind("HTTP/1.1 404", 0), 0u) << kept.back()->received;
    kept.back()->received.clear();
  }

  RawConnection fourth(port, "127.0.0.1");
  ASSERT_TRUE(fourth.connected());
  EXPECT_TRUE(kept[0]->closed_within(2s));
  EXPECT_EQ(kept[0]->received, "");
  ASSERT_TRUE(fourth.send_text(get_text(port, "/nothing")));
  EXPECT_FALSE(fourth.closed_within(300ms));
  EXPECT_EQ(fourth.received.rfind("HTTP/1.1 404", 0), 0u) << fourth.received;
  for (std::size_t index = 1; index < kept.size(); ++index) {
    ASSERT_TRUE(kept[index]->send_text(get_text(port, "/nothing")));
    EXPECT_FALSE(kept[index]->closed_within(300ms)) << index;
    EXPECT_EQ(kept[index]->received.rfind("HTTP/1.1 404", 0), 0u) << kept[index]->received;
  }
}

TEST(ConnectionFairness, AtTheCapTheOldestSilentConnectionGivesWayAndRequestsInProgressNever) {
  auto gate = std::make_shared<ShutdownWatch>();
  auto server = testing::start_test_server(small_limits(gate));
  ASSERT_TRUE(server);
  const std::uint16_t port = server->port();

  // Three requests in progress from one peer, then its fourth connection: none of its
  // connections waits for a request, so the new one is refused at once.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int index = 0; index < 3; ++index) {
    held.push_back(std::make_unique<RawConnection>(port, "127.0.0.2"));
    ASSERT_TRUE(held.back()->connected());
    ASSERT_TRUE(held.back()->send_text(get_text(port, "/held")));
  }
  const auto in_handlers = Clock::now() + 5s;
  while (server->state().request_permits.available() > 61 && Clock::now() < in_handlers) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(server->state().request_permits.available(), 61);
  RawConnection refused(port, "127.0.0.2");
  ASSERT_TRUE(refused.connected());
  EXPECT_TRUE(refused.closed_within(2s));

  // Three silent ones of two other peers fill the cap; then a seventh, from a fourth peer,
  // takes the place of the oldest silent one.
  RawConnection first(port, "127.0.0.3");
  RawConnection second(port, "127.0.0.4");
  RawConnection third(port, "127.0.0.3");
  ASSERT_TRUE(first.connected() && second.connected() && third.connected());
  EXPECT_FALSE(first.closed_within(200ms));
  RawConnection seventh(port, "127.0.0.5");
  ASSERT_TRUE(seventh.connected());
  EXPECT_TRUE(first.closed_within(2s));
  EXPECT_FALSE(second.closed_within(50ms));
  EXPECT_FALSE(third.closed_within(50ms));
  ASSERT_TRUE(seventh.send_text(get_text(port, "/nothing")));
  EXPECT_FALSE(seventh.closed_within(500ms));
  EXPECT_EQ(seventh.received.rfind("HTTP/1.1 404", 0), 0u) << seventh.received;

  // The requests in progress were never cut short.
  gate->raise();
  for (auto& connection : held) {
    EXPECT_FALSE(connection->closed_within(500ms));
    EXPECT_NE(connection->received.find("released"), std::string::npos) << connection->received;
  }
}

TEST(ConnectionFairness, TheHeadDeadlineCountsFromTheAccept) {
  ServerEnvironment environment;
  environment.request_deadline = 400ms;
  auto server = testing::start_test_server(std::move(environment));
  ASSERT_TRUE(server);
  const std::uint16_t port = server->port();

  // A connection that sends nothing is closed at the deadline, long before the idle limit (its
  // time counted from before its connect, as the server's starts at the accept).
  auto began = Clock::now();
  RawConnection silent(port, "127.0.0.1");
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.closed_within(3s));
  EXPECT_GE(Clock::now() - began, 350ms);
  EXPECT_LT(Clock::now() - began, 1500ms);

  // A head that starts late and would be complete within the deadline from its first byte.
  const std::string head = get_text(port, "/nothing");
  RawConnection late(port, "127.0.0.1");
  ASSERT_TRUE(late.connected());
  began = Clock::now();
  std::this_thread::sleep_for(250ms);
  ASSERT_TRUE(late.send_text(head.substr(0, 10)));
  std::this_thread::sleep_for(300ms);
  (void)late.send_text(head.substr(10));
  EXPECT_TRUE(late.closed_within(2s));
  EXPECT_EQ(late.received, "");
  EXPECT_LT(Clock::now() - began, 1500ms);

  // A kept-alive connection's next request still gets the deadline from its own first byte.
  RawConnection kept(port, "127.0.0.1");
  ASSERT_TRUE(kept.connected());
  ASSERT_TRUE(kept.send_text(head));
  EXPECT_FALSE(kept.closed_within(300ms));
  ASSERT_EQ(kept.received.rfind("HTTP/1.1 404", 0), 0u) << kept.received;
  kept.received.clear();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(kept.send_text(head));
  EXPECT_FALSE(kept.closed_within(300ms));
  EXPECT_EQ(kept.received.rfind("HTTP/1.1 404", 0), 0u) << kept.received;
}

}  // namespace

namespace testing {
namespace {

TEST_F(WsSessionTest, AnOpenSessionNeverGivesWayToNewConnections) {
  start(TestServer::default_config(), small_limits());
  std::string hello;
  auto session = open_session(&hello);
  ASSERT_FALSE(hello.empty());

  // Its own peer's share and the whole cap filled and churned by silent connections.
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int index = 0; index < 12; ++index) {
    silent.push_back(
        std::make_unique<RawConnection>(port(), index % 2 ? "127.0.0.1" : "127.0.0.7"));
    ASSERT_TRUE(silent.back()->connected());
  }
  EXPECT_TRUE(silent.front()->closed_within(2s));
  EXPECT_TRUE(silent[1]->closed_within(2s));

  // The session still answers, and nothing ended it.
  ASSERT_TRUE(session->send_text(R"({"type":"ping"})"));
  WsTestClient::Message reply = session->read_text();
  ASSERT_TRUE(reply.text());
  EXPECT_EQ(reply.data.rfind(R"({"clientTime":null,"serverTime":)", 0), 0u) << reply.data;
  EXPECT_TRUE(server->state().busy.load());
  EXPECT_EQ(end_requests(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace vantorine
