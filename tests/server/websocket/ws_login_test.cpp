// The session and the login routes together: the busy flag and the identity as GET
// "/api/session" reports them, and a logout in another tab ending the session.
#include <gtest/gtest.h>

#include <cstring>

#include "server/support/ws_fixture.h"
#include "support/http_client.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;

class WsLogin : public WsSessionTest {
 protected:
  // POST "/api/login" as the browser does; returns the session cookie's token.
  std::string log_in() {
    HttpRequestPlan plan;
    plan.method = "POST";
    plan.target = "/api/login";
    plan.headers = {{"Origin", origin()}, {"Content-Type", "application/json"}};
    // The body is {"password":"…"} with TestServer::kPassword spliced in between the two
    // raw-string halves.
    plan.body = std::string(R"({"password":")") + TestServer::kPassword + R"("})";
    std::optional<HttpReply> reply = http_request(port(), plan);
    EXPECT_TRUE(reply && reply->status == 200);
    // EXPECT rather than ASSERT lets the test go on after a failed login, so the reply is checked
    // before it is dereferenced and an empty cookie is used instead.
    const std::string cookie = reply ? reply->header("set-cookie") : "";
    const std::string prefix = "vantorine_session=";
    // rfind with position 0 only matches at the start, so this checks that the cookie begins with
    // "vantorine_session=".
    EXPECT_EQ(cookie.rfind(prefix, 0), 0u) << cookie;
    // Keeps the 64 characters after the prefix, which drops any attributes that follow the token
    // in the Set-Cookie header.
    return cookie.substr(prefix.size(), 64);
  }
  std::optional<HttpReply> session_info(const std::string& token) {
    HttpRequestPlan plan;
    plan.target = "/api/session";
    plan.headers = {{"Cookie", "vantorine_session=" + token}};
    return http_request(port(), plan);
  }
  // Upgrades with the token's cookie, expects 101, and hands back the first text message (the
  // hello) through `hello`.
  std::unique_ptr<WsTestClient> open_as(const std::string& token, std::string* hello) {
    auto client = std::make_unique<WsTestClient>(port());
    EXPECT_EQ(client->connect(browser(token)).status, 101);
    WsTestClient::Message first = client->read_text();
    EXPECT_TRUE(first.text());
    *hello = first.data;
    return client;
  }
};

TEST_F(WsLogin, TheBusyFlagAndTheIdentityAreThoseOfApiSession) {
  const std::string token = log_in();
  std::optional<HttpReply> before = session_info(token);
  ASSERT_TRUE(before && before->status == 200);
  EXPECT_NE(before->body.find(R"("busy":false)"), std::string::npos) << before->body;

  std::string hello;
  auto client = open_as(token, &hello);
  std::optional<HttpReply> during = session_info(token);
  ASSERT_TRUE(during && during->status == 200);
  EXPECT_NE(during->body.find(R"("busy":true)"), std::string::npos) << during->body;
  // {"build":...,"busy":...,"hostInstance":...,"ok":true,"sessionId":...} carries the same
  // three identity members as the hello's "identity".
  for (const char* member : {"\"build\":", "\"hostInstance\":", "\"sessionId\":"}) {
    const auto at = during->body.find(member);
    ASSERT_NE(at, std::string::npos) << member;
    // Finds the value's opening quote, then its closing quote. For example, in …"build":"b7",…
    // `at` points at "build":, `end` points at the quote after b7, and `pair` is "build":"b7".
    // This expects string values.
    const auto end = during->body.find('"', during->body.find('"', at + std::strlen(member)) + 1);
    const std::string pair = during->body.substr(at, end + 1 - at);
    EXPECT_NE(hello.find(R"("identity":{)"), std::string::npos);
    EXPECT_NE(hello.find(pair), std::string::npos) << pair;
  }

  client->close();
  // Waiting until the session is released keeps the "busy":false check from racing the server's
  // teardown.
  ASSERT_TRUE(session_gone());
  std::optional<HttpReply> after = session_info(token);
  ASSERT_TRUE(after && after->status == 200);
  EXPECT_NE(after->body.find(R"("busy":false)"), std::string::npos) << after->body;
}

TEST_F(WsLogin, ALogoutInAnotherTabEndsTheSessionWithinAboutASecond) {
  const std::string token = log_in();
  std::string hello;
  auto client = open_as(token, &hello);

  HttpRequestPlan plan;
  plan.method = "POST";
  plan.target = "/api/logout";
  plan.headers = {{"Origin", origin()}, {"Cookie", "vantorine_session=" + token}};
  std::optional<HttpReply> logout = http_request(port(), plan);
  ASSERT_TRUE(logout && logout->status == 200);
  // Stamped after the logout reply, so the 1500 ms bound measures only how long the session loop
  // takes to notice the revoked login, which is about one tick.
  const auto logged_out = std::chrono::steady_clock::now();

  bool closed = false;
  std::vector<std::string> texts = client->read_until_closed(3s, &closed);
  EXPECT_LT(std::chrono::steady_clock::now() - logged_out, 1500ms);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], R"({"message":"会话已退出或过期，请重新登录","type":"error"})");
  EXPECT_TRUE(session_gone());
  // Exactly one "end" reached the backend for this ending.
  EXPECT_EQ(end_requests(), 1u);
}

}  // namespace
}  // namespace vantorine::testing
