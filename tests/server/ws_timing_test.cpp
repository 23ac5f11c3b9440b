// The session's time rules in real time: silence, WebSocket pings that keep a session alive, a
// long backend call that must not count as silence, and a browser that stops reading. Each test
// takes up to about 20 s; ctest runs them side by side.
#include <gtest/gtest.h>

#include "ws_fixture.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;
using Step = platform::ScriptedBackend::Step;
using Clock = std::chrono::steady_clock;

// Sends a WebSocket ping every 2 s until `until`.
void ping_every_two_seconds(WsTestClient& client, Clock::time_point until) {
  while (Clock::now() < until) {
    ASSERT_TRUE(client.ping());
    std::this_thread::sleep_for(2s);
  }
}

// The session still answers: a "ping" message gets its "status".
void expect_alive(WsTestClient& client) {
  ASSERT_TRUE(client.send_text(R"({"type":"ping"})"));
  WsTestClient::Message reply = client.read_text(10s);
  ASSERT_TRUE(reply.text()) << reply.data;
  EXPECT_NE(reply.data.find(R"("type":"status")"), std::string::npos) << reply.data;
}

TEST_F(WsSessionTest, ASilentBrowserIsCutOffAfterFifteenSeconds) {
  auto client = open_session();
  const auto hello = Clock::now();
  bool closed = false;
  std::vector<std::string> texts = client->read_until_closed(25s, &closed);
  const auto elapsed = Clock::now() - hello;
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(message_of(texts[0]), "连接超时，已释放鼠标键盘");
  EXPECT_GE(elapsed, 15s);
  EXPECT_LE(elapsed, 17s);
  EXPECT_TRUE(session_gone());
  EXPECT_EQ(end_requests(), 1u);
}

TEST_F(WsSessionTest, WebSocketPingsKeepASessionAlive) {
  auto client = open_session();
  ping_every_two_seconds(*client, Clock::now() + 19s);
  expect_alive(*client);
  EXPECT_EQ(end_requests(), 0u);
}

// The browser kept talking while the loop waited 16 s for the backend; that is not silence.
TEST_F(WsSessionTest, ALongBackendCallIsNotSilence) {
  backend().script("release", Step::reply("{}", 16s));
  auto client = open_session();
  ASSERT_TRUE(client->send_text(R"({"type":"release"})"));
  ASSERT_TRUE(backend().wait_for_requests("release", 1, 5s));
  ping_every_two_seconds(*client, Clock::now() + 18s);
  expect_alive(*client);
  EXPECT_EQ(end_requests(), 0u);
}

TEST_F(WsSessionTest, ABrowserThatStopsReadingIsDroppedWithinTheSendDeadline) {
  // Every status reply carries 2 MB, so a few unread ones fill every buffer on the way.
  backend().script("status", Step::reply(R"({"capture":true,"control":false,"padding":")" +
                                         std::string(2 << 20, 'x') + R"(","ready":true})"));
  auto client = std::make_unique<WsTestClient>(port());
  client->shrink_receive_buffer();
  ASSERT_EQ(client->connect(browser()).status, 101);
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(client->send_text(R"({"type":"ping"})"));
  }
  const auto stalled = Clock::now();
  ASSERT_TRUE(session_gone(10s));
  EXPECT_LT(Clock::now() - stalled, 6s);
  EXPECT_EQ(end_requests(), 1u);
  EXPECT_FALSE(server->state().busy.load());
  client.reset();

  backend().clear_script("status");
  backend().script("status", Step::reply(kStatus));
  auto next = open_session();
  expect_alive(*next);
}

}  // namespace
}  // namespace vantorine::testing
