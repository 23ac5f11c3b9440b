/*
 * Checks the page routes of the default test server: the assets against the files on disk, the
 * HTML page with its one inserted script line, exact path matching that ignores the query, HEAD,
 * 405 with Allow, and when a connection stays open or is closed. The Routes fixture starts a fresh
 * server for each test, and client_file reads the expected bytes from the build or source tree.
 * The RouteSeams test checks only that routes defined elsewhere exist and carry the security
 * headers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "server/http/page_routes.h"
#include "server/support/server_test_routes.h"
#include "support/test_paths.h"
#include "support/test_server.h"

namespace vantorine {
namespace {

using testing::HttpClient;
using testing::HttpRequestPlan;
using testing::TestServer;

// A served client file: app.js is built from the client's modules, the others are in client/.
std::string client_file(const std::string& name) {
  // app.js comes from the built script path and the other files from the client source directory.
  // The file is read in binary mode so bytes compare exactly. A file that cannot be opened yields
  // an empty string, which the asset test catches.
  std::ifstream file(name == "app.js" ? testing::client_script_path()
                                      : testing::source_path("vantorine-windows/client/" + name),
                     std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// When SetUp fails its ASSERT, gtest skips the test body, so no test runs with a null server.
class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TestServer::start();
    ASSERT_TRUE(started.ok()) << started.error_text();
    server = std::move(started.value());
  }
  std::uint16_t port() const { return server->port(); }
  std::unique_ptr<TestServer> server;
};

TEST_F(Routes, AssetRoutesServeTheEmbeddedFilesWithTheirContentTypes) {
  struct Case {
    const char* path;
    const char* file;
    const char* content_type;
  } cases[] = {
      {"/app.js", "app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "style.css", "text/css; charset=utf-8"},
      {"/media-metrics.js", "media-metrics.js", "text/javascript; charset=utf-8"},
      {"/rtc-metrics.js", "rtc-metrics.js", "text/javascript; charset=utf-8"},
      {"/diagnostic-log.js", "diagnostic-log.js", "text/javascript; charset=utf-8"},
      {"/diagnostic-log.css", "diagnostic-log.css", "text/css; charset=utf-8"},
  };
  HttpClient client(port());  // one kept-alive connection for all
  for (const Case& c : cases) {
    auto reply = client.get(c.path);
    ASSERT_TRUE(reply.has_value()) << c.path;
    EXPECT_EQ(reply->status, 200) << c.path;
    EXPECT_EQ(reply->header("content-type"), c.content_type) << c.path;
    // Every asset is compared whole against its file, so one changed byte fails the test.
    std::string expected = client_file(c.file);
    EXPECT_FALSE(expected.empty()) << c.file;
    EXPECT_EQ(reply->body, expected) << c.path;
    testing::expect_security_headers(*reply);
  }
}

TEST_F(Routes, PageGetsExactlyOneScriptLineAfterHead) {
  auto reply = testing::http_request(port(), {});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("content-type"), "text/html; charset=utf-8");
  std::string page = client_file("index.html");
  std::size_t head = page.find("<head>");
  ASSERT_NE(head, std::string::npos);
  const std::string inserted =
      "<head>\n  <script>window.__CORVANE_NO_JPEG_FALLBACK__=true;</script>";
  // Pins the inserted text at 67 bytes, so any edit to the literal shows up here before the
  // comparison below.
  EXPECT_EQ(inserted.size(), 67u);
  // The expected page is the file with its first 6-byte "<head>" swapped for the inserted text.
  // The direct call on "a<head>b<head>" shows that each "<head>" is replaced, not only the first
  // one.
  EXPECT_EQ(reply->body, page.substr(0, head) + inserted + page.substr(head + 6));
  EXPECT_EQ(page_with_inserted_script("a<head>b<head>"), "a" + inserted + "b" + inserted);
  testing::expect_security_headers(*reply);
}

// Matching is case-sensitive and exact: a trailing slash, a doubled slash, /index.html and an
// unknown path all get the JSON 404, while a query string is dropped before matching.
TEST_F(Routes, PathsMatchExactlyAndIgnoreTheQuery) {
  struct Case {
    const char* target;
    int status;
  } cases[] = {
      {"/app.js?v=3", 200}, {"/?x=1", 200},       {"/APP.JS", 404},       {"/app.js/", 404},
      {"//app.js", 404},    {"/index.html", 404}, {"/api/session/", 404}, {"/nothing", 404},
  };
  for (const Case& c : cases) {
    auto reply = testing::http_request(port(), {.target = c.target});
    ASSERT_TRUE(reply.has_value()) << c.target;
    EXPECT_EQ(reply->status, c.status) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(reply->body, R"({"error":"未找到"})");
      EXPECT_EQ(reply->header("content-type"), "application/json");
      testing::expect_security_headers(*reply);
    }
  }
}

TEST_F(Routes, HeadAnswersLikeGetWithoutBodyOnAKeptAliveConnection) {
  HttpClient client(port());
  auto get = client.get("/");
  auto head = client.request({.method = "HEAD", .target = "/"});
  ASSERT_TRUE(get.has_value() && head.has_value());
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  // HEAD sends no body, but its content-length equals the size of the GET body.
  EXPECT_EQ(head->header("content-length"), std::to_string(get->body.size()));
  EXPECT_EQ(head->header("content-type"), get->header("content-type"));
  EXPECT_TRUE(head->keep_alive);
  testing::expect_security_headers(*head);
  // The connection is still in step: the next answer is the next request's.
  auto after = client.get("/style.css");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->header("content-type"), "text/css; charset=utf-8");
}

// Each case uses a known path with a method it does not take. The Allow header lists the accepted
// methods ("POST" or "GET,HEAD") and the body is empty.
TEST_F(Routes, KnownPathsWithAnotherMethodGet405WithAllow) {
  struct Case {
    const char* method;
    const char* target;
    const char* allow;
  } cases[] = {
      {"GET", "/api/login", "POST"},       {"HEAD", "/api/logout", "POST"},
      {"POST", "/", "GET,HEAD"},           {"DELETE", "/ws", "GET,HEAD"},
      {"PUT", "/api/session", "GET,HEAD"}, {"OPTIONS", "/app.js", "GET,HEAD"},
  };
  for (const Case& c : cases) {
    auto reply = testing::http_request(port(), {.method = c.method, .target = c.target});
    ASSERT_TRUE(reply.has_value()) << c.method << " " << c.target;
    EXPECT_EQ(reply->status, 405) << c.method << " " << c.target;
    EXPECT_EQ(reply->header("allow"), c.allow);
    EXPECT_TRUE(reply->body.empty());
    testing::expect_security_headers(*reply);
  }
}

TEST_F(Routes, AnAnswerThatLeftTheBodyUnreadClosesTheConnection) {
  HttpClient client(port());
  // The body is shaped like a request line. The answer comes without the body being read, and the
  // server closes the connection, so those bytes cannot be read as a following request.
  auto reply = client.request({.method = "POST", .target = "/nothing", .body = "GET / HTTP/1.1"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 404);
  EXPECT_FALSE(reply->keep_alive);
  EXPECT_TRUE(client.closed_by_server());

  HttpClient chunked(port());
  // The same holds for a chunked body on a path that answers 405.
  auto chunked_reply = chunked.request({.method = "POST",
                                        .target = "/",
                                        .headers = {{"transfer-encoding", "chunked"}},
                                        .body = "5\r\nhello\r\n0\r\n\r\n"});
  ASSERT_TRUE(chunked_reply.has_value());
  EXPECT_EQ(chunked_reply->status, 405);
  EXPECT_TRUE(chunked.closed_by_server());
}

TEST_F(Routes, ARequestWithoutBodyKeepsTheConnection) {
  HttpClient client(port());
  for (int round = 0; round < 3; ++round) {
    auto reply = client.get("/nothing");
    ASSERT_TRUE(reply.has_value()) << round;
    EXPECT_TRUE(reply->keep_alive);
  }
  // Bodyless requests keep the connection through three rounds, and only an explicit "connection:
  // close" ends it from the server side.
  auto closing = client.request({.headers = {{"connection", "close"}}});
  ASSERT_TRUE(closing.has_value());
  EXPECT_FALSE(closing->keep_alive);
  EXPECT_TRUE(client.closed_by_server());
}

// These routes are only required to exist (neither 404 nor 405) and to carry the guard's security
// headers; their exact statuses are not fixed here.
TEST(RouteSeams, RoutesOfLaterStepsAnswerWithTheGuardHeaders) {
  auto server = TestServer::start();
  ASSERT_TRUE(server.ok());
  for (auto [method, target] : {std::pair{"POST", "/api/login"}, std::pair{"POST", "/api/logout"},
                                std::pair{"GET", "/api/session"}, std::pair{"GET", "/ws"}}) {
    auto reply = testing::http_request((*server)->port(), {.method = method, .target = target});
    ASSERT_TRUE(reply.has_value()) << target;
    EXPECT_NE(reply->status, 404) << target;
    EXPECT_NE(reply->status, 405) << target;
    testing::expect_security_headers(*reply);
  }
}

}  // namespace
}  // namespace vantorine
