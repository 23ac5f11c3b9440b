/*
 * Tests the request guard on a live test server and through its pure rule functions: the Host
 * header rule on the loopback and LAN listeners, the LAN address ranges, the peer rule, the
 * refusal of cross-site requests, the cap of 64 requests inside the guard, and the request
 * deadline for a body that stalls. start_server builds a server from the default config with only
 * `lan` changed, and check_hosts drives one real request per Host value through it. Each refusal
 * is checked by status, by exact JSON body and by the security headers. Tests that finish their
 * requests also check that request_permits is back to 64.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "server/http/http_guard.h"
#include "server/support/server_test_routes.h"
#include "support/test_server.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using testing::HttpClient;
using testing::HttpRequestPlan;
using testing::TestServer;
namespace ip = boost::asio::ip;

// The exact body of every 403 from the address rule, compared byte for byte, so any change to the
// server's text has to be made here as well.
constexpr const char* kAddressRefused = R"({"error":"仅允许使用 App 中显示的本机或内网地址"})";

// Records a non-fatal failure and returns nullptr when the server cannot start, because ASSERT_*
// cannot be used in a function that returns a value; callers then stop with ASSERT_TRUE(server).
std::unique_ptr<TestServer> start_server(bool lan, ServerEnvironment environment = {}) {
  ServerConfig config = TestServer::default_config();
  config.lan = lan;
  auto server = TestServer::start(std::move(config), std::move(environment));
  EXPECT_TRUE(server.ok()) << server.error_text();
  return server.ok() ? std::move(server.value()) : nullptr;
}

struct HostCase {
  std::string host;  // "{port}" stands for the bound port
  bool passes;
};

// Replaces only the first "{port}" (6 characters) and returns text without one unchanged: with
// port 8080, "localhost:{port}" becomes "localhost:8080" and "localhost" stays bare.
std::string with_port(std::string text, std::uint16_t port) {
  auto at = text.find("{port}");
  if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
  return text;
}

// Each case opens a new connection with the given Host and expects 200 or 403; both outcomes must
// carry the security headers.
void check_hosts(std::uint16_t port, const std::vector<HostCase>& cases) {
  for (const HostCase& c : cases) {
    std::string host = with_port(c.host, port);
    auto reply = testing::http_request(port, {.headers = {{"host", host}}});
    ASSERT_TRUE(reply.has_value()) << host;
    EXPECT_EQ(reply->status, c.passes ? 200 : 403) << host;
    if (!c.passes) {
      EXPECT_EQ(reply->body, kAddressRefused) << host;
    }
    testing::expect_security_headers(*reply);
  }
}

// Passing hosts are localhost in any letter case, any 127.x.x.x address and [::1], each with the
// bound port. A missing port or a different one fails, and so does "1{port}", which only embeds
// it. A leading-zero octet, LAN and link-local addresses, IPv4-mapped IPv6, other names and
// non-ASCII names are refused as well.
TEST(RequestGuard, HostRuleOnTheLoopbackListener) {
  auto server = start_server(false);
  ASSERT_TRUE(server);
  check_hosts(server->port(), {
                                  {"localhost:{port}", true},
                                  {"LocalHost:{port}", true},
                                  {"LOCALHOST:{port}", true},
                                  {"127.0.0.1:{port}", true},
                                  {"127.1.2.3:{port}", true},
                                  {"[::1]:{port}", true},
                                  {"localhost", false},
                                  {"localhost:80", false},
                                  {"127.0.0.1", false},
                                  {"127.0.0.1:1{port}", false},
                                  {"127.0.0.01:{port}", false},
                                  {"192.168.1.5:{port}", false},
                                  {"[fe80::1]:{port}", false},
                                  {"[::ffff:127.0.0.1]:{port}", false},
                                  {"example.com:{port}", false},
                                  {"localhöst:{port}", false},
                              });
  // A request with no Host header at all gets the same 403 and body as a wrong one.
  auto missing = testing::http_request(server->port(), {.send_host = false});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 403);
  EXPECT_EQ(missing->body, kAddressRefused);
}

// With LAN access, private, link-local and unique-local addresses pass alongside localhost. Public
// addresses, IPv4-mapped forms, an address carrying a zone index and a host without the port are
// still refused.
TEST(RequestGuard, HostRuleWithLanAccess) {
  auto server = start_server(true);
  ASSERT_TRUE(server);
  check_hosts(server->port(), {
                                  {"192.168.1.5:{port}", true},
                                  {"10.1.2.3:{port}", true},
                                  {"[fe80::1]:{port}", true},
                                  {"[fd12::7]:{port}", true},
                                  {"localhost:{port}", true},
                                  {"8.8.8.8:{port}", false},
                                  {"[::ffff:192.168.1.5]:{port}", false},
                                  {"[fe80::1%eth0]:{port}", false},
                                  {"192.168.1.5", false},
                              });
}

TEST(RequestGuard, LanAddressRanges) {
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"10.0.0.1", true},        {"127.0.0.1", true},
      {"172.16.0.1", true},      {"172.31.255.255", true},
      {"172.32.0.1", false},     {"172.15.255.255", false},
      {"192.168.0.1", true},     {"192.169.0.1", false},
      {"169.254.1.1", true},     {"100.64.0.1", true},
      {"100.127.255.255", true}, {"100.128.0.1", false},
      {"100.63.255.255", false}, {"8.8.8.8", false},
      {"203.0.113.7", false},    {"::1", true},
      {"fc00::1", true},         {"fdff::1", true},
      {"fe80::1", true},         {"febf::1", true},
      {"fec0::1", false},        {"::ffff:192.168.1.5", false},
      {"2001:db8::1", false},    {"::", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_allowed_lan_address(ip::make_address(c.address)), c.allowed) << c.address;
  }
}

// Loopback peers pass whatever `lan` is, LAN-range peers pass only with lan true, public peers
// never pass, and an unknown peer (nullopt) is refused in both modes.
TEST(RequestGuard, PeerRule) {
  struct Case {
    std::optional<const char*> peer;
    bool lan;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", false, true},    {"127.9.9.9", false, true},   {"::1", false, true},
      {"192.168.1.9", false, false}, {"192.168.1.9", true, true},  {"203.0.113.7", true, false},
      {"100.64.0.1", true, true},    {std::nullopt, false, false}, {std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    std::optional<ip::address> peer;
    // The address is built only when the case names one, so a nullopt case reaches peer_allowed as
    // "no peer known".
    if (c.peer) peer = ip::make_address(*c.peer);
    EXPECT_EQ(peer_allowed(peer, c.lan), c.allowed) << c.peer.value_or("none") << " " << c.lan;
  }
}

// Only the exact lowercase value "cross-site" is refused, and on an unknown path it gets 403
// rather than 404. "Cross-Site" and the other values are served.
TEST(RequestGuard, CrossSiteRequestsAreRefusedExactly) {
  auto server = start_server(false);
  ASSERT_TRUE(server);
  struct Case {
    const char* target;
    const char* value;
    int status;
  } cases[] = {
      {"/", "cross-site", 403},  {"/nothing", "cross-site", 403}, {"/", "Cross-Site", 200},
      {"/", "same-origin", 200}, {"/", "same-site", 200},         {"/", "none", 200},
  };
  for (const Case& c : cases) {
    auto reply = testing::http_request(
        server->port(), {.target = c.target, .headers = {{"sec-fetch-site", c.value}}});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status) << c.target << " " << c.value;
    if (c.status == 403) {
      EXPECT_EQ(reply->body, R"({"error":"拒绝跨站请求"})");
    }
    testing::expect_security_headers(*reply);
  }
  // The address rule is checked first.
  auto both = testing::http_request(
      server->port(), {.headers = {{"host", "evil.example"}, {"sec-fetch-site", "cross-site"}}});
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->body, kAddressRefused);
}

// gated_route keeps each request inside the guard until the gate is raised, so 64 such requests
// hold all 64 permits.
TEST(RequestGuard, The65thRequestInsideTheGuardGets503AtOnce) {
  auto gate = std::make_shared<ShutdownWatch>();
  ServerEnvironment environment;
  environment.extra_routes.push_back(testing::gated_route("/test/held", gate));
  // The guard's limit alone: here one peer address may hold more connections than its share.
  environment.connections_per_peer = 256;
  auto server = start_server(false, std::move(environment));
  ASSERT_TRUE(server);

  std::vector<std::unique_ptr<HttpClient>> held;
  for (int index = 0; index < 64; ++index) {
    held.push_back(std::make_unique<HttpClient>(server->port()));
    // Each client sends its request and does not read, so the request stays held on its open
    // connection.
    ASSERT_TRUE(held.back()->send_raw(held.back()->request_text({.target = "/test/held"})));
  }
  // Sending returns before the server has taken the requests in, so the test polls until every
  // permit is taken, giving up after 10 s; the ASSERT below then requires all 64 to be held.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server->state().request_permits.available() > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(server->state().request_permits.available(), 0);

  auto began = std::chrono::steady_clock::now();
  auto refused = testing::http_request(server->port(), {});
  ASSERT_TRUE(refused.has_value());
  // The 65th request is refused at once with 503 rather than queued behind the held ones.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, R"({"error":"请求过多"})");
  testing::expect_security_headers(*refused);

  // Raising the gate releases every held request. Each is answered 200 "released", and the count
  // back at 64 shows the refused request never took a permit.
  gate->raise();
  for (auto& client : held) {
    auto reply = client->read_reply(false);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "released");
  }
  EXPECT_EQ(server->state().request_permits.available(), 64);
}

TEST(RequestGuard, AStalledBodyGets408AndTheConnectionCloses) {
  ServerEnvironment environment;
  environment.request_deadline = 300ms;
  environment.extra_routes.push_back(testing::body_echo_route("/test/echo"));
  auto server = start_server(false, std::move(environment));
  ASSERT_TRUE(server);

  // A body that arrives in time is read.
  auto echoed = testing::http_request(server->port(),
                                      {.method = "POST", .target = "/test/echo", .body = "hello"});
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->body, "hello");

  HttpClient client(server->port());
  auto began = std::chrono::steady_clock::now();
  // The content-length of 10 promises 10 bytes, but only "abc" (3 bytes) is sent, so the server
  // waits for the rest until the 300 ms deadline.
  ASSERT_TRUE(client.send_raw(client.request_text({.method = "POST",
                                                   .target = "/test/echo",
                                                   .headers = {{"content-length", "10"}},
                                                   .body = "abc"})));
  auto reply = client.read_reply(false);
  ASSERT_TRUE(reply.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  EXPECT_EQ(reply->status, 408);
  EXPECT_EQ(reply->body, R"({"error":"请求超时"})");
  EXPECT_EQ(reply->header("content-type"), "application/json");
  testing::expect_security_headers(*reply);
  EXPECT_FALSE(reply->keep_alive);
  EXPECT_TRUE(client.closed_by_server());
  // The permit is returned even though the request ended by timing out.
  EXPECT_EQ(server->state().request_permits.available(), 64);
}

// The one real-time check of the default: ten seconds, not less.
TEST(RequestGuard, TheDefaultDeadlineIsTenSeconds) {
  ServerEnvironment environment;
  EXPECT_EQ(environment.request_deadline, 10s);
  environment.extra_routes.push_back(testing::body_echo_route("/test/echo"));
  auto server = start_server(false, std::move(environment));
  ASSERT_TRUE(server);
  HttpClient client(server->port());
  auto began = std::chrono::steady_clock::now();
  // No body at all is sent against a content-length of 10. Passing 20 s to read_reply keeps the
  // client's own time-out from ending the wait before the server's 10 s deadline, which must fall
  // in the 10 to 12 s window.
  ASSERT_TRUE(client.send_raw(client.request_text(
      {.method = "POST", .target = "/test/echo", .headers = {{"content-length", "10"}}})));
  auto reply = client.read_reply(false, 20s);
  auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 408);
  EXPECT_GE(waited, 10s);
  EXPECT_LT(waited, 12s);
}

}  // namespace
}  // namespace vantorine
