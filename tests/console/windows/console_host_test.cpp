// The real console host on this system, driven as a browser drives it: it starts and prints its
// banner; where the system cannot capture (no capture classes), a browser session is told the
// backend's text for a capture that cannot start, and the host goes on serving.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/http_client.h"
#include "support/test_paths.h"
#include "support/ws_test_client.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "wine-host-1";
const std::string kStartRefused = "[capture/wgc-start] 无法启动屏幕采集线程：";
const std::string kRestarting = "屏幕采集正在重启，请稍候";

std::string after(const std::string& text, const std::string& prefix) {
  const auto at = text.find(prefix);
  if (at == std::string::npos) return {};
  std::string rest = text.substr(at + prefix.size());
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  return rest;
}

// The "message" of an error message, or empty.
std::string error_text(const std::string& message) {
  const std::string key = R"({"message":")";
  if (message.rfind(key, 0) != 0) return {};
  const auto end = message.find(R"(","type":"error"})");
  if (end == std::string::npos) return {};
  return message.substr(key.size(), end - key.size());
}

TEST(WindowsConsoleHost, ASessionIsToldWhyCaptureCannotStartAndTheHostServesOn) {
  ChildProcess host(bin_path("vantorine-windows"),
                    {"--port", "0", "--password", kPassword, "--fps", "10"});
  ASSERT_TRUE(host.started());
  std::uint16_t port = 0;
  while (port == 0) {
    auto line = host.read_line(60s);
    ASSERT_TRUE(line) << "no banner";
    if (auto text = after(*line, "Browser: http://127.0.0.1:"); !text.empty()) {
      port = static_cast<std::uint16_t>(std::stoi(text));
    }
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  HttpRequestPlan login;
  login.method = "POST";
  login.target = "/api/login";
  login.headers = {{"Origin", origin}, {"Content-Type", "application/json"}};
  login.body = std::string(R"({"password":")") + kPassword + R"("})";
  auto reply = http_request(port, login);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  const std::string set_cookie = reply->header("set-cookie");
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  ASSERT_EQ(cookie.rfind("vantorine_session=", 0), 0u) << set_cookie;

  WsTestClient first(port);
  ASSERT_EQ(first.connect({{"Origin", origin}, {"Cookie", cookie}}).status, 101);
  const WsTestClient::Message told = first.read_text(60s);
  ASSERT_TRUE(told.text()) << "no message";
  const std::string text = error_text(told.data);
  if (text.empty()) GTEST_SKIP() << "this system can capture: " << told.data;
  EXPECT_EQ(text.rfind(kStartRefused + "RoGetActivationFactory(GraphicsCaptureItem): ", 0), 0u)
      << text;
  EXPECT_NE(text.find("0x80040154"), std::string::npos) << text;
  first.close();

  // The host lives on: it still answers, and the next session is told about the capture again
  // (within the restart throttle, that it is restarting).
  HttpRequestPlan check;
  check.target = "/api/session";
  check.headers = {{"Cookie", cookie}};
  auto session = http_request(port, check);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, 200) << session->body;
  std::unique_ptr<WsTestClient> second;
  ASSERT_EQ(connect_next_session(second, port, {{"Origin", origin}, {"Cookie", cookie}}).status,
            101);
  const std::string again = error_text(second->read_text(60s).data);
  EXPECT_TRUE(again.rfind(kRestarting, 0) == 0 || again.rfind(kStartRefused, 0) == 0) << again;
  second->close();
  // Still running after both sessions; its stop on a console control event is the console
  // host's own test.
  EXPECT_FALSE(host.wait_exit(100ms).has_value());
}

}  // namespace
}  // namespace vantorine::testing
