// POST "/api/login", POST "/api/logout" and GET "/api/session" against the real server (with
// the scripted backend and a clock the test moves) over real HTTP from real sockets.

#include <gtest/gtest.h>

#include <csignal>

#include <map>
#include <mutex>
// GCC's false "may be used uninitialized" inside std::regex's compiler under AddressSanitizer
// (GCC bug 105616) is switched off for the header's own code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <thread>
#include <vector>

#include "platform/doubles/fake_clock.h"
#include "platform/doubles/fake_environment.h"
#include "platform/doubles/scripted_random.h"
#include "server/login/session_identity.h"
#include "server/support/login_http.h"
#include "support/child_process.h"
#include "support/test_paths.h"
#include "support/test_server.h"

namespace vantorine {
namespace {

using login_testing::http_exchange;
using login_testing::http_request;
using login_testing::HttpReply;
using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Password the fixture's server starts with unless a test passes another.
const std::string kPassword = "correct-horse-battery";
// Whole Set-Cookie value of a successful login; the group captures the 64-digit lowercase hex
// token.
const std::regex kCookie(
    "^vantorine_session=([0-9a-f]{64}); HttpOnly; SameSite=Strict; Path=/; Max-Age=28800$");

// Runs a real server per test on the fake clock, and keeps every raw reply so tests can search
// them for passwords.
class LoginRoutes : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Replaces any running server, so earlier sessions, attempt counts and the host instance are
  // lost. The variables are what the new server sees as its environment.
  void start(std::map<std::string, std::string, std::less<>> variables = {},
             std::string password = kPassword) {
    // The old server is destroyed before the new one starts, so the two never run side by side.
    server_.reset();
    ServerConfig config = testing::TestServer::default_config();
    config.password = std::move(password);
    ServerEnvironment environment;
    environment.clock = &clock_;
    // The fake environment is a local of start, so only what the server reads from it while
    // starting can matter.
    const platform::FakeEnvironment read_at_start(std::move(variables));
    environment.environment = &read_at_start;
    auto started = testing::TestServer::start(std::move(config), std::move(environment));
    ASSERT_TRUE(started.ok()) << started.error_text();
    server_ = std::move(started).value();
  }

  // Host authority of the address the client connects to, so an origin built from it passes the
  // exact byte comparison.
  std::string host_header() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  std::string origin() const { return "http://" + host_header(); }

  Headers same_origin() const { return {{"host", host_header()}, {"origin", origin()}}; }

  // Sends a same-origin JSON login from the given source address, with any extra headers after the
  // defaults.
  HttpReply login(const std::string& password, const std::string& source = "127.0.0.1",
                  Headers extra = {}) {
    Headers headers = same_origin();
    headers.emplace_back("content-type", "application/json");
    headers.insert(headers.end(), extra.begin(), extra.end());
    // The password is pasted into the JSON unescaped, so callers pass texts without quotes or
    // backslashes.
    return send("POST", "/api/login", headers, R"({"password":")" + password + R"("})", source);
  }

  // Logs in and returns the token of the cookie the host set.
  std::string login_token(const std::string& source = "127.0.0.1", Headers extra = {}) {
    // Expects 200; if the reply or its cookie does not match kCookie, the test fails and an empty
    // token comes back.
    const HttpReply reply = login(kPassword, source, std::move(extra));
    EXPECT_EQ(reply.status, 200) << reply.raw;
    std::smatch match;
    const std::string cookie = reply.header("set-cookie").value_or("");
    if (!std::regex_match(cookie, match, kCookie)) {
      ADD_FAILURE() << "cookie: " << cookie;
      return {};
    }
    return match[1];
  }

  // Only a host header is sent, so the session check is answered on the cookie alone, with no
  // origin.
  HttpReply session(const std::vector<std::string>& cookies) {
    Headers headers{{"host", host_header()}};
    // Each string becomes a header line of its own, so tests can show how separate Cookie lines
    // combine.
    for (const auto& cookie : cookies) headers.emplace_back("cookie", cookie);
    return send("GET", "/api/session", headers);
  }
  HttpReply session_with(const std::string& token) {
    return session({"vantorine_session=" + token});
  }

  HttpReply send(const std::string& method, const std::string& path, const Headers& headers,
                 const std::string& body = {}, const std::string& source = "127.0.0.1") {
    // The source address lets one test act as several peers for the attempt limits.
    HttpReply reply =
        http_exchange(server_->port(), http_request(method, path, headers, body), source);
    // Every raw reply is appended, so later checks can search all answers at once.
    bodies_ += reply.raw;
    return reply;
  }

  platform::FakeClock clock_;
  std::unique_ptr<testing::TestServer> server_;
  std::string bodies_;  // every answer the host gave, for the password check
};

// Errors from the origin rule onward are JSON with an exact body and content type.
void expect_json_error(const HttpReply& reply, int status, const std::string& body) {
  EXPECT_EQ(reply.status, status) << reply.raw;
  EXPECT_EQ(reply.body, body);
  EXPECT_EQ(reply.header("content-type"), "application/json");
}

TEST_F(LoginRoutes, BodyRefusalsComeBeforeTheOriginRuleInTheirOrder) {
  struct Case {
    const char* what;
    Headers headers;  // besides host (never an origin here)
    std::string body;
    int status;
    std::string text;  // exact, or the start when it ends in ": "
  };
  const std::string json = "application/json";
  // One byte over 2 MiB, the smallest body that passes the limit.
  const std::string big(2 * 1024 * 1024 + 1, ' ');
  // No case sends an origin, so each refusal happens before the origin rule; the rows also show
  // the content type is judged before size, and size before parsing.
  const Case cases[] = {
      {"no content type",
       {},
       R"({"password":"x"})",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"text content type",
       {{"content-type", "text/plain"}},
       R"({"password":"x"})",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"content type before size",
       {{"content-type", "text/plain"}},
       big,
       415,
       "Expected request with `Content-Type: application/json`"},
      {"over 2 MiB",
       {{"content-type", json}},
       big,
       413,
       "Failed to buffer the request body: length limit exceeded"},
      {"empty body",
       {{"content-type", json}},
       "",
       400,
       "Failed to parse the request body as JSON: "},
      {"not JSON",
       {{"content-type", json}},
       R"({"password":"x",})",
       400,
       "Failed to parse the request body as JSON: "},
      {"extra key",
       {{"content-type", json}},
       R"({"password":"abcdef","remember":true})",
       422,
       "Failed to deserialize the JSON body into the target type: "},
      {"number",
       {{"content-type", "application/json; charset=utf-8"}},
       R"({"password":123456})",
       422,
       "Failed to deserialize the JSON body into the target type: "},
      {"no password",
       {{"content-type", "application/vnd.x+json"}},
       R"({})",
       422,
       "Failed to deserialize the JSON body into the target type: "},
  };
  for (const Case& c : cases) {
    Headers headers{{"host", host_header()}};
    headers.insert(headers.end(), c.headers.begin(), c.headers.end());
    const HttpReply reply = send("POST", "/api/login", headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.raw.substr(0, 400);
    // A text ending in ": " has a parser detail after it, so only the prefix and a non-empty tail
    // are required.
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(reply.body.starts_with(c.text) && reply.body.size() > c.text.size())
          << c.what << ": " << reply.body;
    } else {
      EXPECT_EQ(reply.body, c.text) << c.what;
    }
    // These early refusals are plain text, unlike the JSON errors from the origin rule on.
    EXPECT_EQ(reply.header("content-type").value_or("").rfind("text/plain", 0), 0u) << c.what;
  }
}

TEST_F(LoginRoutes, ABodyThatEndsEarlyIsABufferFailure) {
  // Declares a 100-byte body but sends only a few bytes of it.
  const std::string request =
      "POST /api/login HTTP/1.1\r\nhost: " + host_header() +
      "\r\ncontent-type: application/json\r\ncontent-length: 100\r\n\r\n{\"password\"";
  const HttpReply reply = http_exchange(server_->port(), request, "127.0.0.1", true);
  EXPECT_EQ(reply.status, 400) << reply.raw;
  // 35 is the length of the prefix, so some reason must follow it.
  EXPECT_TRUE(reply.body.starts_with("Failed to buffer the request body: ") &&
              reply.body.size() > 35)
      << reply.body;
}

TEST_F(LoginRoutes, OriginMustNameThisHostExactly) {
  const std::string body = R"({"password":")" + kPassword + R"("})";
  const std::string port = std::to_string(server_->port());
  // Each form breaks the rule another way: no origin, the same server under another host spelling,
  // https, or a case change.
  const Headers forms[] = {
      {{"host", host_header()}},  // no origin
      {{"host", "localhost:" + port}, {"origin", "http://127.0.0.1:" + port}},
      {{"host", host_header()}, {"origin", "https://" + host_header()}},
      {{"host", "localhost:" + port}, {"origin", "http://LOCALHOST:" + port}},
  };
  for (Headers headers : forms) {
    headers.emplace_back("content-type", "application/json");
    const HttpReply reply = send("POST", "/api/login", headers, body);
    expect_json_error(reply, 403, R"({"error":"来源不匹配，请从当前地址登录"})");
    EXPECT_FALSE(reply.header("set-cookie").has_value());
  }
  // The refused logins were not counted: five answered attempts are still possible.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("wrong-password").status, 401) << i;
}

TEST_F(LoginRoutes, SuccessSetsTheSessionCookieAndWrongPasswordsAreRefused) {
  // One character short of the right password.
  HttpReply wrong = login("correct-horse-batter");
  expect_json_error(wrong, 401, R"({"error":"访问密码不正确"})");
  EXPECT_FALSE(wrong.header("set-cookie").has_value());

  const HttpReply reply = login(kPassword);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  EXPECT_EQ(reply.header("content-type"), "application/json");
  ASSERT_EQ(reply.all("set-cookie").size(), 1u);
  EXPECT_TRUE(std::regex_match(*reply.header("set-cookie"), kCookie))
      << *reply.header("set-cookie");
  // The guard's headers are on login answers too.
  EXPECT_EQ(reply.header("cache-control"), "no-store");

  // A localhost form of the same server works as well.
  const std::string port = std::to_string(server_->port());
  // Host and origin both say localhost, so the exact comparison passes although the client
  // connects to 127.0.0.1.
  Headers headers{{"host", "localhost:" + port},
                  {"origin", "http://localhost:" + port},
                  {"content-type", "application/json"}};
  EXPECT_EQ(send("POST", "/api/login", headers, R"({"password":")" + kPassword + R"("})").status,
            200);
}

TEST_F(LoginRoutes, SixthAttemptFromOnePeerIsRefusedEvenWithTheRightPassword) {
  // Four wrong attempts and one right one use up the five places; a success counts toward the
  // limit too.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("wrong-password", "127.0.0.9").status, 401);
  EXPECT_EQ(login(kPassword, "127.0.0.9").status, 200);
  const HttpReply sixth = login(kPassword, "127.0.0.9");
  expect_json_error(sixth, 429, R"({"error":"尝试过于频繁，请 60 秒后重试"})");
  // all() shows Retry-After appears exactly once, with the value 60.
  EXPECT_EQ(sixth.all("retry-after"), std::vector<std::string>{"60"});
  EXPECT_FALSE(sixth.header("set-cookie").has_value());
  // The same address from another port, on a new connection, is the same peer.
  EXPECT_EQ(login(kPassword, "127.0.0.9").status, 429);
  // Another peer is judged by its own count.
  EXPECT_EQ(login(kPassword, "127.0.0.10").status, 200);
}

TEST_F(LoginRoutes, ThirtyFirstAttemptInAllIsRefusedForAPeerThatNeverTried) {
  // Six peers with five attempts each make thirty, none over its own limit, which fills the shared
  // limit.
  for (int peer = 0; peer < 6; ++peer) {
    for (int i = 0; i < 5; ++i) {
      const HttpReply reply = login("wrong-password", "127.0.1." + std::to_string(peer + 1));
      EXPECT_EQ(reply.status, 401) << peer << "/" << i;
    }
  }
  // A peer with no attempts of its own is refused on the shared count alone.
  const HttpReply refused = login(kPassword, "127.0.2.1");
  expect_json_error(refused, 429, R"({"error":"尝试过于频繁，请 60 秒后重试"})");
  EXPECT_EQ(refused.header("retry-after"), "60");
}

TEST_F(LoginRoutes, SeventeenthSessionIsRefusedUnlessTheBrowserGivesUpItsOldOne) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 16; ++i) {
    // i/5+1 spreads the sixteen logins over four addresses with at most five each, so the per-peer
    // limit is never reached.
    tokens.push_back(login_token("127.0.3." + std::to_string(i / 5 + 1)));
  }
  const HttpReply refused = login(kPassword, "127.0.3.9");
  expect_json_error(refused, 429, R"({"error":"登录会话过多，请退出旧会话或重启共享"})");
  // No Retry-After: the session limit lifts only when a session ends, not after a fixed time.
  EXPECT_FALSE(refused.header("retry-after").has_value());
  EXPECT_FALSE(refused.header("set-cookie").has_value());

  // The same login with the cookie of one of the sixteen replaces that session.
  const std::string fresh =
      login_token("127.0.3.9", {{"cookie", "vantorine_session=" + tokens[3]}});
  EXPECT_NE(fresh, tokens[3]);
  // The replaced token stops working, while an untouched one of the sixteen still works.
  EXPECT_EQ(session_with(tokens[3]).status, 401);
  EXPECT_EQ(session_with(fresh).status, 200);
  EXPECT_EQ(session_with(tokens[4]).status, 200);
}

TEST_F(LoginRoutes, LoggingInAgainWithTheOldCookieRevokesIt) {
  const std::string first = login_token();
  // The old token is found among other cookies in the same header.
  const std::string second =
      login_token("127.0.0.1", {{"cookie", "a=b; vantorine_session=" + first}});
  EXPECT_NE(first, second);
  EXPECT_EQ(session_with(first).status, 401);
  EXPECT_EQ(session_with(second).status, 200);
  // A malformed cookie (63 digits) revokes nothing.
  const std::string third =
      login_token("127.0.0.1", {{"cookie", "vantorine_session=" + second.substr(1)}});
  EXPECT_EQ(session_with(second).status, 200);
  EXPECT_EQ(session_with(third).status, 200);
}

TEST_F(LoginRoutes, LogoutRevokesTheSessionAndClearsTheCookie) {
  const std::string token = login_token();
  const std::string cleared = "vantorine_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0";

  Headers foreign{{"host", host_header()},
                  {"origin", "http://evil.example"},
                  {"cookie", "vantorine_session=" + token}};
  // The logout refusal has its own text, shorter than the login one.
  expect_json_error(send("POST", "/api/logout", foreign), 403, R"({"error":"来源不匹配"})");
  EXPECT_EQ(session_with(token).status, 200) << "a refused logout changes nothing";

  Headers headers = same_origin();
  headers.emplace_back("cookie", "vantorine_session=" + token);
  const HttpReply out = send("POST", "/api/logout", headers);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, R"({"ok":true})");
  // Exactly one Set-Cookie line, the clearing text with Max-Age=0.
  EXPECT_EQ(out.all("set-cookie"), std::vector<std::string>{cleared});
  expect_json_error(session_with(token), 401, R"({"error":"请先登录"})");

  // Without a cookie, and with an unknown one: still answered, still cleared.
  for (const Headers& extra : {Headers{}, Headers{{"cookie", "vantorine_session=" + token}}}) {
    Headers h = same_origin();
    h.insert(h.end(), extra.begin(), extra.end());
    const HttpReply again = send("POST", "/api/logout", h);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, R"({"ok":true})");
    EXPECT_EQ(again.header("set-cookie"), cleared);
  }
}

TEST_F(LoginRoutes, SessionReplyIsStableAndNamesInstanceAndSession) {
  const std::string token = login_token();
  const HttpReply first = session_with(token);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("content-type"), "application/json");
  EXPECT_EQ(first.header("cache-control"), "no-store");
  // Keys come in a fixed order and the build text is matched literally; group 1 is the host
  // instance and group 2 the session id.
  const std::regex shape(
      R"re(^\{"build":"v0\.1\.3 build 1792527483\.319670ad\.dirty","busy":false,)re"
      R"re("hostInstance":"([0-9a-f]{64})","ok":true,"sessionId":"([0-9a-f]{64})"\}$)re");
  std::smatch one;
  ASSERT_TRUE(std::regex_match(first.body, one, shape)) << first.body;
  // Asking again gives the same body byte for byte.
  EXPECT_EQ(session_with(token).body, first.body);
  // The session id is derived from the instance and the token by session_identity, and the
  // instance text does not contain the token.
  EXPECT_EQ(one[2].str(), session_identity(one[1].str(), token).session_id);
  EXPECT_EQ(one[1].str().find(token), std::string::npos);

  // Another browser: same instance, another session.
  const HttpReply other = session_with(login_token("127.0.0.2"));
  std::smatch two;
  ASSERT_TRUE(std::regex_match(other.body, two, shape)) << other.body;
  EXPECT_EQ(two[1].str(), one[1].str());
  EXPECT_NE(two[2].str(), one[2].str());

  // "busy" tells that a browser holds the desktop.
  server_->state().busy.store(true);
  EXPECT_NE(session_with(token).body.find(R"("busy":true,)"), std::string::npos);
  server_->state().busy.store(false);

  // A restarted server knows neither the old cookie nor the old instance.
  const std::string old_instance = one[1];
  // A new server with new state: the old token is unknown and another instance is drawn.
  start();
  EXPECT_EQ(session_with(token).status, 401);
  const HttpReply after = session_with(login_token());
  std::smatch three;
  ASSERT_TRUE(std::regex_match(after.body, three, shape)) << after.body;
  EXPECT_NE(three[1].str(), old_instance);
  EXPECT_NE(three[2].str(), one[2].str());
}

TEST_F(LoginRoutes, EveryMalformedCookieFormIsNotLoggedIn) {
  const std::string token = login_token();
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each form gives 401: none, wrong length, a bad digit, repeated in one header or across two,
  // another cookie with non-ASCII bytes, a space before "=", another name case, upper-case digits
  // that parse but name no stored token, a well-formed token never issued, and no value.
  const std::vector<std::vector<std::string>> forms = {
      {},
      {"vantorine_session=" + token.substr(1)},
      {"vantorine_session=" + token + "0"},
      {"vantorine_session=" + token.substr(1) + "x"},
      {"vantorine_session=" + token + "; vantorine_session=" + token},
      {"vantorine_session=" + token, "vantorine_session=" + token},
      {"vantorine_session=" + token, "other=\xC3\xA9"},
      {"vantorine_session =" + token},
      {"VANTORINE_SESSION=" + token},
      {"vantorine_session=" + upper},
      {"vantorine_session=" + std::string(64, '0')},
      {"vantorine_session"},
  };
  for (const auto& cookies : forms) {
    std::string shown;
    for (const auto& c : cookies) shown += "[" + c + "]";
    expect_json_error(session(cookies), 401, R"({"error":"请先登录"})");
  }
  // Spaces around the pair and other cookies on both sides do not stop the token being found.
  EXPECT_EQ(session({"a=1", " vantorine_session=" + token + " ; b=2"}).status, 200);
}

TEST_F(LoginRoutes, DevelopmentModeNeedsExactlyOne) {
  // Development mode with an empty password.
  start({{"VANTORINE_DEV_NO_AUTH", "1"}}, "");
  const HttpReply any = login("anything at all");
  EXPECT_EQ(any.status, 200);
  // No cookie is set, and the reply says no login is needed.
  EXPECT_EQ(any.body, R"({"authRequired":false,"ok":true})");
  EXPECT_FALSE(any.header("set-cookie").has_value());
  // Ten more logins from one peer succeed, past the five-per-peer limit.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(login("x").status, 200) << "no limits in this mode";

  Headers foreign{{"host", host_header()},
                  {"origin", "http://localhost:1"},
                  {"content-type", "application/json"}};
  // The origin rule still holds in this mode.
  expect_json_error(send("POST", "/api/login", foreign, R"({"password":"x"})"), 403,
                    R"({"error":"来源不匹配，请从当前地址登录"})");

  // Even with no cookie the session check answers 200, and the session id is derived from the
  // instance and a fixed token text.
  const HttpReply identity = session({});
  EXPECT_EQ(identity.status, 200);
  const std::regex instance(R"re("hostInstance":"([0-9a-f]{64})")re");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(identity.body, match, instance)) << identity.body;
  EXPECT_NE(identity.body.find(
                R"("sessionId":")" +
                session_identity(match[1].str(), "quartz-amber-pinecraftings").session_id + "\""),
            std::string::npos);

  // Only the exact value 1 turns the mode on; a trailing space, true or a leading zero leave
  // normal login with the fixture's password in force.
  for (const char* value : {"1 ", "true", "01"}) {
    start({{"VANTORINE_DEV_NO_AUTH", value}});
    EXPECT_EQ(login("anything at all").status, 401) << "[" << value << "]";
    EXPECT_EQ(session({}).status, 401) << "[" << value << "]";
  }
}

TEST_F(LoginRoutes, ThePasswordNeverAppearsInAnswersOrOnStandardError) {
  // Capture starts before the server does, so anything it writes to standard error is seen.
  login_testing::StderrCapture capture;
  const std::string recognisable = "Zq7PasswordMarker7qZ";
  start({}, recognisable);
  const std::string wrong = "Zq7WrongMarker7qZ";
  const std::string forms[] = {
      R"({"password":")" + recognisable + R"("})",
      R"({"password":")" + wrong + R"("})",
      R"({"password":")" + recognisable + R"(","remember":true})",
      R"({"password":")" + recognisable + R"(",})",
      R"({"password":")" + recognisable + R"(","password":")" + recognisable + R"("})",
      R"({"password":")" + recognisable,
      R"({"password":")" + recognisable + R"("} trailing)",
      R"({"password":[")" + recognisable + R"("]})",
  };
  std::vector<int> statuses;
  for (const std::string& body : forms) {
    Headers headers = same_origin();
    headers.emplace_back("content-type", "application/json");
    statuses.push_back(send("POST", "/api/login", headers, body, "127.0.0.5").status);
  }
  // The statuses show each body took its intended path: success, wrong password, or a shape or
  // parse refusal.
  EXPECT_EQ(statuses, (std::vector<int>{200, 401, 422, 400, 422, 400, 400, 422}));
  std::string lines;
  // The server's recorded error lines are read while the server still exists.
  for (const auto& line : server_->errors.lines()) lines += line + "\n";
  // The server is destroyed before the capture ends, so anything written while stopping is
  // included.
  server_.reset();
  const std::string err = capture.finish();
  for (const std::string& marker : {recognisable, wrong}) {
    EXPECT_EQ(bodies_.find(marker), std::string::npos) << marker;
    EXPECT_EQ(err.find(marker), std::string::npos) << marker;
    EXPECT_EQ(lines.find(marker), std::string::npos) << marker;
  }
}

TEST_F(LoginRoutes, AttemptsAgeOutAfterSixtySecondsOfTheClock) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(login("wrong-password").status, 401);
    clock_.advance(1s);
  }
  // Five wrong attempts from t=0 to t=4 s fill the peer's places; this sixth one, at t=5 s, is
  // refused and not recorded.
  EXPECT_EQ(login(kPassword).status, 429);
  clock_.advance(55s - 1ns);  // the oldest attempt is 60 s old minus 1 ns
  EXPECT_EQ(login(kPassword).status, 429);
  clock_.advance(1ns);
  EXPECT_EQ(login(kPassword).status, 200);
  EXPECT_EQ(login(kPassword).status, 429) << "four attempts are still recent";
}

TEST_F(LoginRoutes, SessionsEndEightHoursAfterTheLogin) {
  const std::string token = login_token();
  clock_.advance(28'800s - 1ns);
  EXPECT_EQ(session_with(token).status, 200);
  clock_.advance(1ns);
  expect_json_error(session_with(token), 401, R"({"error":"请先登录"})");
}

TEST_F(LoginRoutes, AnUnusableAuthRecordRefusesWithoutStoppingTheServer) {
  const std::string token = login_token();
  {
    // The flag is written under the auth mutex so the write is ordered with the request handlers
    // that read it.
    std::lock_guard lock(server_->state().auth_mutex);
    server_->state().auth.unusable = true;
  }
  // Login needs the record and answers 503.
  expect_json_error(login(kPassword), 503, R"({"error":"认证暂不可用"})");
  // The session check gives 401 rather than 503.
  expect_json_error(session_with(token), 401, R"({"error":"请先登录"})");
  Headers with_cookie = same_origin();
  with_cookie.emplace_back("cookie", "vantorine_session=" + token);
  // Logout with a cookie must revoke through the record, so it also answers 503.
  expect_json_error(send("POST", "/api/logout", with_cookie), 503, R"({"error":"认证暂不可用"})");
  // Without a cookie, logout does not need the record.
  EXPECT_EQ(send("POST", "/api/logout", same_origin()).status, 200);
}

TEST_F(LoginRoutes, AFailingRandomSourceRefusesTheSessionWithItsText) {
  platform::ScriptedRandom random;
  random.fail_after(2);  // the salt and the instance, then nothing
  server_.reset();
  ServerEnvironment environment;
  environment.clock = &clock_;
  environment.random = &random;
  auto started =
      testing::TestServer::start(testing::TestServer::default_config(), std::move(environment));
  ASSERT_TRUE(started.ok()) << started.error_text();
  server_ = std::move(started).value();
  // The default config uses the test server's own password, not the fixture's.
  const HttpReply reply = login(testing::TestServer::kPassword);
  // The token failure comes back as a 429 with the random source's own text, but without
  // Retry-After.
  expect_json_error(reply, 429, R"({"error":"系统随机数不可用"})");
  EXPECT_FALSE(reply.header("retry-after").has_value());
  EXPECT_FALSE(reply.header("set-cookie").has_value());
}

TEST_F(LoginRoutes, ConcurrentAttemptsAreCountedAsOneStepEach) {
  // 40 attempts at once from 8 peers (5 each): exactly 30 are answered, whatever the order.
  std::vector<std::thread> clients;
  std::mutex mutex;
  std::map<int, int> statuses;
  // 8 peers with 5 requests each, on separate threads: no peer passes its own limit of five, so
  // only the shared limit of thirty refuses.
  for (int peer = 0; peer < 8; ++peer) {
    for (int i = 0; i < 5; ++i) {
      clients.emplace_back([&, peer] {
        Headers headers = same_origin();
        headers.emplace_back("content-type", "application/json");
        const HttpReply reply = http_exchange(
            server_->port(),
            http_request("POST", "/api/login", headers, R"({"password":"wrong-password"})"),
            "127.0.4." + std::to_string(peer + 1));
        // The status map is shared by every thread.
        std::lock_guard lock(mutex);
        ++statuses[reply.status];
      });
    }
  }
  for (auto& client : clients) client.join();
  // If two threads could both pass the check before either recorded its attempt, more than thirty
  // would get 401.
  EXPECT_EQ(statuses, (std::map<int, int>{{401, 30}, {429, 10}}));
}

TEST(LoginTestHost, ThePasswordNeverReachesTheProgramsOutput) {
  const std::string marker = "Zq7HostPasswordMarker7qZ";
  const std::string wrong = "Zq7HostWrongMarker7qZ";
  login_testing::StderrCapture capture;  // the child inherits the captured stream
  std::string answers;
  std::optional<int> exit;
  {
    // Proof that the capture sees what the program writes: a usage error goes there.
    testing::ChildProcess refused(testing::bin_path("vantorine-test-host"), {"--bogus"});
    // An unknown option ends the program with status 2, and its message later shows up in the
    // capture.
    EXPECT_EQ(refused.wait_exit(), 2);
  }
  {
    testing::ChildProcess host(testing::bin_path("vantorine-test-host"),
                               {"--port", "0", "--password", marker});
    ASSERT_TRUE(host.started());
    // The program writes its chosen port as its first line; port 0 lets the system pick a free
    // one.
    const std::optional<std::string> port_line = host.read_line();
    ASSERT_TRUE(port_line.has_value() && !port_line->empty());
    const auto port = static_cast<std::uint16_t>(std::stoul(*port_line));
    const std::string authority = "127.0.0.1:" + *port_line;
    const Headers headers{{"host", authority},
                          {"origin", "http://" + authority},
                          {"content-type", "application/json"}};
    std::vector<int> statuses;
    for (const std::string& body : {
             R"({"password":")" + marker + R"("})",
             R"({"password":")" + wrong + R"("})",
             R"({"password":")" + marker + R"(","extra":")" + marker + R"("})",
             R"({"password":")" + marker + R"(",)",
         }) {
      const HttpReply reply =
          http_exchange(port, http_request("POST", "/api/login", headers, body));
      statuses.push_back(reply.status);
      answers += reply.raw;
    }
    // The four bodies reach success, a wrong password, an unknown field and a parse failure.
    EXPECT_EQ(statuses, (std::vector<int>{200, 401, 422, 400}));
    // SIGTERM must lead to a clean exit with status 0.
    host.send_signal(SIGTERM);
    exit = host.wait_exit();
  }
  EXPECT_EQ(exit, 0);
  const std::string err = capture.finish();
  // Seeing the usage message proves the capture works, so a missing marker in it means something.
  EXPECT_NE(err.find("unknown option --bogus"), std::string::npos) << err;
  for (const std::string& text : {marker, wrong}) {
    EXPECT_EQ(answers.find(text), std::string::npos) << text;
    EXPECT_EQ(err.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vantorine
