// The session's time rules: silence, WebSocket pings that keep a session alive, a long backend
// call that must not count as silence, and the rate window, on a fake clock that the test moves
// (the loop still wakes at its real one-second ticks, so each takes a second or two); then the
// silence once in real time, and a browser that stops reading (the send deadline is real time).
#include <gtest/gtest.h>

#include "platform/doubles/fake_clock.h"
#include "server/support/ws_fixture.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;
using Step = platform::ScriptedBackend::Step;
using Clock = std::chrono::steady_clock;

// The session still answers: a "ping" message gets its "status".
void expect_alive(WsTestClient& client) {
  ASSERT_TRUE(client.send_text(R"({"type":"ping"})"));
  WsTestClient::Message reply = client.read_text(10s);
  ASSERT_TRUE(reply.text()) << reply.data;
  EXPECT_NE(reply.data.find(R"("type":"status")"), std::string::npos) << reply.data;
}

// Long enough for at least one of the loop's ticks, which come every real second.
void let_a_tick_pass() {
  std::this_thread::sleep_for(1200ms);
}

// The server's rules read `clock`, which only the test moves.
class WsFakeTimeTest : public WsSessionTest {
 protected:
  void SetUp() override {
    ServerEnvironment environment;
    environment.clock = &clock;
    start(TestServer::default_config(), std::move(environment));
  }
  // The server reads the clock until it has stopped.
  void TearDown() override { server.reset(); }

  platform::FakeClock clock;
};

TEST_F(WsFakeTimeTest, SilenceEndsTheSessionJustAfterFifteenSeconds) {
  auto client = open_session();
  clock.advance(15s);
  let_a_tick_pass();
  expect_alive(*client);  // 15.000 s of silence still passes; the message ends it
  EXPECT_EQ(end_requests(), 0u);

  // Let the loop go back to waiting first: time that passes while it handles a message is not
  // silence.
  std::this_thread::sleep_for(100ms);
  clock.advance(15s + 1ns);
  bool closed = false;
  std::vector<std::string> texts = client->read_until_closed(5s, &closed);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(message_of(texts[0]), "连接超时，已释放鼠标键盘");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(session_gone());
  EXPECT_EQ(end_requests(), 1u);
}

TEST_F(WsFakeTimeTest, WebSocketPingsKeepASessionAlive) {
  auto client = open_session();
  // 20 s of the clock with a WebSocket ping every 2 s, and never a message.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(client->ping());
    std::this_thread::sleep_for(20ms);
    clock.advance(2s);
  }
  let_a_tick_pass();
  expect_alive(*client);
  EXPECT_EQ(end_requests(), 0u);
}

// The browser kept talking while the loop waited 16 s for the backend; that is not silence.
TEST_F(WsFakeTimeTest, ALongBackendCallIsNotSilence) {
  backend().on_request([this](const platform::ScriptedBackend::LoggedRequest& request) {
    if (request.type == "release") clock.advance(16s);
  });
  auto client = open_session();
  ASSERT_TRUE(client->send_text(R"({"type":"release"})"));
  ASSERT_TRUE(backend().wait_for_requests("release", 1, 5s));
  let_a_tick_pass();
  expect_alive(*client);
  EXPECT_EQ(end_requests(), 0u);
}

// The rate window opens again a second after its start on the server's clock, however little
// real time has passed: 942 messages in two windows of that clock are allowed.
TEST_F(WsFakeTimeTest, TheRateWindowFollowsTheServersClock) {
  auto client = open_session();
  for (int window = 0; window < 2; ++window) {
    for (int i = 0; i < 470; ++i) ASSERT_TRUE(client->ping());
    expect_alive(*client);  // the loop has read every ping before this message
    clock.advance(1s);
  }
  EXPECT_EQ(end_requests(), 0u);
}

// The silence once more in real time, on the system's clock: the wiring of the clock itself.
TEST_F(WsSessionTest, ASilentBrowserIsCutOffAfterFifteenSeconds) {
  // Counted from before the upgrade: the server's silence starts while the client still waits
  // for the hello, so a stamp taken after it would make the cut-off look early.
  const auto opened = Clock::now();
  auto client = open_session();
  bool closed = false;
  std::vector<std::string> texts = client->read_until_closed(25s, &closed);
  const auto elapsed = Clock::now() - opened;
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(message_of(texts[0]), "连接超时，已释放鼠标键盘");
  EXPECT_GE(elapsed, 15s);
  EXPECT_LE(elapsed, 17s);
  EXPECT_TRUE(session_gone());
  EXPECT_EQ(end_requests(), 1u);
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
