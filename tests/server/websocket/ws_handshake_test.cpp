// GET "/ws" as a browser and as broken clients meet it: the refusals in their order, the 101,
// and the one-session rule.
#include <gtest/gtest.h>

#include "server/support/ws_fixture.h"
#include "support/http_client.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGuardHeaders[] = {"cache-control",      "x-content-type-options",
                                         "x-frame-options",    "referrer-policy",
                                         "permissions-policy", "content-security-policy"};

class WsHandshake : public WsSessionTest {
 protected:
  static Headers without(Headers headers, const std::string& name) {
    std::erase_if(headers, [&](const auto& header) { return header.first == name; });
    return headers;
  }
  static Headers with(Headers headers, const std::string& name, const std::string& value) {
    headers = without(std::move(headers), name);
    headers.emplace_back(name, value);
    return headers;
  }
  std::optional<HttpReply> send(const std::string& method, const Headers& headers) {
    HttpRequestPlan plan;
    plan.method = method;
    plan.target = "/ws";
    plan.headers = headers;
    return http_request(port(), plan);
  }
};

TEST_F(WsHandshake, RefusalsComeInTheirOrderWithTheirTexts) {
  struct Case {
    const char* name;
    std::string method;
    Headers headers;
    int status;
    std::string body;
  };
  const Headers good = upgrade_headers();
  const Case cases[] = {
      {"HEAD", "HEAD", good, 405, ""},
      {"plain GET", "GET", browser(), 400, "Connection header did not include 'upgrade'"},
      {"keep-alive only", "GET", with(good, "Connection", "keep-alive"), 400,
       "Connection header did not include 'upgrade'"},
      {"no Upgrade", "GET", without(good, "Upgrade"), 400,
       "`Upgrade` header did not include 'websocket'"},
      {"Upgrade h2c", "GET", with(good, "Upgrade", "h2c"), 400,
       "`Upgrade` header did not include 'websocket'"},
      {"no key", "GET", without(good, "Sec-WebSocket-Key"), 400,
       "`Sec-WebSocket-Key` header missing"},
      {"version 12", "GET", with(good, "Sec-WebSocket-Version", "12"), 400,
       "`Sec-WebSocket-Version` header did not include '13'"},
      // The handshake checks come before the origin rule, the origin before the login.
      {"bad handshake and foreign origin", "GET",
       with(without(good, "Sec-WebSocket-Key"), "Origin", "http://evil.example"), 400,
       "`Sec-WebSocket-Key` header missing"},
      {"foreign origin without cookie", "GET",
       without(with(good, "Origin", "http://localhost:1"), "Cookie"), 403,
       R"({"error":"WebSocket 来源不匹配"})"},
      {"no origin", "GET", without(good, "Origin"), 403, R"({"error":"WebSocket 来源不匹配"})"},
      {"no cookie", "GET", without(good, "Cookie"), 401, R"({"error":"请先登录"})"},
      {"unknown session", "GET", with(good, "Cookie", "vantorine_session=" + std::string(64, 'a')),
       401, R"({"error":"请先登录"})"},
  };
  for (const Case& c : cases) {
    std::optional<HttpReply> reply = send(c.method, c.headers);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->body, c.body) << c.name;
    for (const char* header : kGuardHeaders) {
      EXPECT_TRUE(reply->has_header(header)) << c.name << " lacks " << header;
    }
  }
  EXPECT_TRUE(backend().requests().empty());
}

TEST_F(WsHandshake, TheUpgradeCarriesTheGuardHeadersAndNoSubprotocol) {
  WsTestClient client(port());
  Headers headers = browser();
  headers.emplace_back("Sec-WebSocket-Protocol", "chat, superchat");
  headers.emplace_back("Sec-WebSocket-Extensions", "permessage-deflate");
  HttpReply reply = client.connect(headers);
  ASSERT_EQ(reply.status, 101);
  for (const char* header : kGuardHeaders) {
    EXPECT_TRUE(reply.has_header(header)) << header;
  }
  EXPECT_EQ(reply.header("x-frame-options"), "DENY");
  // Beast names itself in its handshake answers unless told otherwise.
  EXPECT_FALSE(reply.has_header("server")) << reply.header("server");
  EXPECT_FALSE(reply.has_header("sec-websocket-protocol"));
  EXPECT_FALSE(reply.has_header("sec-websocket-extensions"));
  EXPECT_TRUE(client.read_text().text());
}

TEST_F(WsHandshake, AnyKeyIsAnsweredWithItsAcceptValue) {
  // Only the key's presence is checked; its length and form are the client's business.
  const std::pair<std::string, std::string> cases[] = {
      {"dGhlIHNhbXBsZSBub25jZQ==", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
      {std::string(40, 'A'), "NxYEIl52w+su0lh863QC70fyRyc="},
      {"x", "JVxkmtKFjDcI/Pm/AGPEKSN6wT8="},
  };
  for (const auto& [key, accept] : cases) {
    std::optional<HttpReply> reply = send("GET", with(upgrade_headers(), "Sec-WebSocket-Key", key));
    ASSERT_TRUE(reply) << key;
    EXPECT_EQ(reply->status, 101) << key;
    EXPECT_EQ(reply->header("sec-websocket-accept"), accept) << key;
    // The client has closed; the next key needs the session slot again.
    ASSERT_TRUE(session_gone()) << key;
  }
}

TEST_F(WsHandshake, AConnectionHeaderListingUpgradeAmongOthersIsAccepted) {
  std::optional<HttpReply> reply =
      send("GET", with(upgrade_headers(), "Connection", "keep-alive, Upgrade"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 101);
}

TEST_F(WsHandshake, OneSessionAtATimeAndTheNextWithinASecondAndAHalfOfTheClose) {
  auto first = open_session();
  ASSERT_TRUE(server->state().busy.load());

  // A second browser: 409 while the first is open, but 401 without login all the same.
  WsTestClient second(port());
  HttpReply refused = second.connect(browser());
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, R"({"error":"已有浏览器连接，请先断开原会话"})");
  std::optional<HttpReply> no_login = send("GET", without(upgrade_headers(), "Cookie"));
  ASSERT_TRUE(no_login);
  EXPECT_EQ(no_login->status, 401);

  first->close();
  std::unique_ptr<WsTestClient> next;
  HttpReply reply = connect_next_session(next, port(), browser(), 1500ms);
  ASSERT_EQ(reply.status, 101) << reply.body;
  EXPECT_TRUE(next->read_text().text());
  // The old session's "end" ran before the new one began.
  const std::vector<std::string> types = backend().request_types();
  ASSERT_GE(types.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 5),
            (std::vector<std::string>{"begin", "status", "end", "begin", "status"}));
}

// Browsers that are refused read the answer and close their connection, but their close can
// reach the host late, or go unseen. The host ends a refused upgrade's connection itself right
// after the answer, so that refusals never fill the address's share of connections (32): sixty
// in a row, each closed by its browser only at the end, are all answered, and the session after
// the first opens at once.
TEST_F(WsHandshake, ARefusedUpgradeEndsItsConnectionAndNeverCrowdsOutTheNext) {
  auto first = open_session();
  HttpClient refused(port());
  std::optional<HttpReply> reply = refused.request({.target = "/ws", .headers = upgrade_headers()});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 409);
  EXPECT_TRUE(refused.closed_by_server(2s));

  std::vector<std::unique_ptr<WsTestClient>> tabs;
  for (int attempt = 0; attempt < 60; ++attempt) {
    tabs.push_back(std::make_unique<WsTestClient>(port()));
    const HttpReply answer = tabs.back()->connect(browser());
    // A connection the host turned away for want of room gets no answer at all.
    ASSERT_EQ(answer.status, 409) << attempt;
    EXPECT_EQ(answer.body, R"({"error":"已有浏览器连接，请先断开原会话"})") << attempt;
  }
  tabs.clear();

  first->close();
  std::unique_ptr<WsTestClient> next;
  const HttpReply opened = connect_next_session(next, port(), browser(), 1500ms);
  ASSERT_EQ(opened.status, 101) << opened.body;
  EXPECT_TRUE(next->read_text().text());
}

}  // namespace
}  // namespace vantorine::testing
