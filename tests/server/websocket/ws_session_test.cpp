// The session loop as a browser meets it: the hello, every ending with its text, the rate
// windows, the message limit, the server's stop, and the backend's "end" after each ending.
#include <gtest/gtest.h>

#include "server/login/session_identity.h"
#include "server/support/ws_fixture.h"
#include "support/http_client.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;
using Step = platform::ScriptedBackend::Step;
using Kind = WsTestClient::Message::Kind;

class WsSession : public WsSessionTest {
 protected:
  // Reads until the server ends the session; returns the "error" message's text ("" when the
  // session ended without one) and checks what every ending shares: one "end" to the backend,
  // the busy flag cleared, the permit free.
  std::string ending_of(WsTestClient& client, std::chrono::milliseconds limit = 5s) {
    bool closed = false;
    std::vector<std::string> texts = client.read_until_closed(limit, &closed);
    EXPECT_TRUE(closed) << "the session did not end";
    std::string text;
    for (const std::string& message : texts) {
      if (message.find(R"("type":"error")") != std::string::npos) {
        EXPECT_TRUE(text.empty()) << "two error messages";
        text = message_of(message);
      }
    }
    EXPECT_TRUE(session_gone());
    EXPECT_FALSE(server->state().busy.load());
    EXPECT_EQ(end_requests(), 1u);
    return text;
  }
};

TEST_F(WsSession, HelloCarriesStatusFormatsCapabilitiesAndTheLoginIdentity) {
  std::string hello;
  auto client = open_session(&hello);
  std::string identity;
  JsonWriter writer(identity);
  write_session_identity(writer, session_identity(server->state().host_instance, kToken));
  EXPECT_EQ(hello,
            R"({"capabilities":{"controlProtocol":2,"generationEpoch":true,"videoPrefetch":3},)"
            R"("formats":["jpeg","hevc-fmp4"],"identity":)" +
                identity + R"(,"status":)" + kStatus + R"(,"type":"hello"})");
  const std::vector<std::string> types = backend().request_types();
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0], "begin");
  EXPECT_EQ(types[1], "status");
  EXPECT_EQ(backend().requests()[0].text, R"({"type":"begin"})");
  EXPECT_EQ(backend().supported_formats_calls(), 1);
  EXPECT_TRUE(server->state().busy.load());
}

TEST_F(WsSession, PingIsAnsweredWithStatusClocksAndDeliveryAndReleaseSilently) {
  auto client = open_session();
  ASSERT_TRUE(client->send_text(R"({"type":"release"})"));
  ASSERT_TRUE(client->send_text(R"({"type":"ping","clientTime":1700000000000})"));
  WsTestClient::Message reply = client->read_text();
  ASSERT_TRUE(reply.text());
  const std::string prefix = R"({"clientTime":1700000000000,"serverTime":)";
  ASSERT_EQ(reply.data.rfind(prefix, 0), 0u) << reply.data;
  EXPECT_NE(reply.data.find(
                R"(,"status":{"capture":true,"control":false,"mediaDelivery":{"backendMs":0.0,)"
                R"("emptyPolls":0,"lastSendMs":0.0,"packetsDelivered":0,"requestGapMs":0.0},)"
                R"("ready":true,"videoGeneration":0},"type":"status"})"),
            std::string::npos)
      << reply.data;
  ASSERT_TRUE(client->send_text(R"({"type":"ping"})"));
  reply = client->read_text();
  EXPECT_EQ(reply.data.rfind(R"({"clientTime":null,"serverTime":)", 0), 0u) << reply.data;
  const std::vector<std::string> types = backend().request_types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "release"), 1);
}

TEST_F(WsSession, InputWhileControlIsOffIsRefusedAndNeverReachesTheBackend) {
  auto client = open_session();
  ASSERT_TRUE(client->send_text(R"({"type":"pointer","x":0.5,"y":0.5})"));
  ASSERT_TRUE(client->send_text(R"({"type":"key","code":"KeyA","down":true,"repeat":false})"));
  for (int i = 0; i < 2; ++i) {
    WsTestClient::Message reply = client->read_text();
    EXPECT_EQ(reply.data, R"({"message":"请先启用控制","type":"input_error"})");
  }
  for (const std::string& type : backend().request_types()) {
    EXPECT_TRUE(type == "begin" || type == "status") << type;
  }
}

struct EndingCase {
  const char* name;
  std::string message;
  bool binary;
  const char* text;
};

void PrintTo(const EndingCase& c, std::ostream* out) {
  *out << c.name;
}

class WsSessionEndings : public WsSession, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(WsSessionEndings, EndsWithItsTextAfterTheBackendsEnd) {
  const EndingCase& c = GetParam();
  auto client = open_session();
  ASSERT_TRUE(c.binary ? client->send_binary(c.message) : client->send_text(c.message));
  EXPECT_EQ(ending_of(*client), c.text);
  // The backend's "end" came before the error reached the browser.
  const std::vector<std::string> types = backend().request_types();
  EXPECT_EQ(types.back(), "end");
}

INSTANTIATE_TEST_SUITE_P(
    Table, WsSessionEndings,
    ::testing::Values(
        EndingCase{"EmptyObject", "{}", false, "控制消息无效"},
        EndingCase{"NotJson", "hello", false, "控制消息无效"},
        EndingCase{"UnknownType", R"({"type":"Ping"})", false, "控制消息无效"},
        EndingCase{"ExtraKey", R"({"type":"frame","requestId":1})", false, "控制消息无效"},
        EndingCase{"TwoObjects", R"({"type":"frame"}{"type":"frame"})", false, "控制消息无效"},
        EndingCase{"Binary", "\x01\x02", true, "客户端只能发送 JSON 控制消息"},
        EndingCase{"ClientTime", R"({"type":"ping","clientTime":9007199254740992})", false,
                   "客户端时间戳无效"},
        EndingCase{"RequestIdZero", R"({"type":"control","enabled":true,"requestId":0})", false,
                   "控制请求编号无效"},
        EndingCase{"GenerationZero", R"({"type":"control","enabled":true,"generation":0})", false,
                   "控制视频代次无效"},
        EndingCase{"Pointer", R"({"type":"pointer","x":2,"y":0})", false, "坐标必须在 0 到 1 之间"},
        EndingCase{"Button",
                   R"({"type":"button","x":0.5,"y":0.5,"button":3,"down":true,"clicks":1})", false,
                   "不支持此鼠标按钮"},
        EndingCase{"Scroll", R"({"type":"scroll","dx":0,"dy":120.5})", false, "滚动超出范围"},
        EndingCase{"Key", R"({"type":"key","code":"Insert","down":true,"repeat":false})", false,
                   "不支持此按键"},
        EndingCase{"Text", std::string(R"({"type":"text","text":"a\u0000b"})"), false,
                   "文本最多 2000 字 / 6000 UTF-8 字节，且不能含空字符"}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

TEST_F(WsSession, ABackendThatThrowsGivesItsFixedText) {
  backend().script("release", Step::exception("boom"));
  auto client = open_session();
  ASSERT_TRUE(client->send_text(R"({"type":"release"})"));
  EXPECT_EQ(ending_of(*client), "桌面后台异常");
}

TEST_F(WsSession, BackendRepliesThatAreNotJsonOrCarryAnErrorEndTheSession) {
  backend().script("release", Step::reply("ok"));
  auto client = open_session();
  ASSERT_TRUE(client->send_text(R"({"type":"release"})"));
  EXPECT_EQ(ending_of(*client), "桌面后台响应无效");
}

TEST_F(WsSession, ARefusedBeginGivesTheBackendsTextAndNoHello) {
  backend().script("begin", Step::error("屏幕采集不可用"));
  WsTestClient client(port());
  ASSERT_EQ(client.connect(browser()).status, 101);
  bool closed = false;
  std::vector<std::string> texts = client.read_until_closed(5s, &closed);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], R"({"message":"屏幕采集不可用","type":"error"})");
  EXPECT_TRUE(session_gone());
  EXPECT_EQ(backend().request_types(), (std::vector<std::string>{"begin", "end"}));
}

TEST_F(WsSession, AFailingEndIsPrintedAndTheSessionEndsAllTheSame) {
  backend().script("end", Step::error("结束失败"));
  auto client = open_session();
  client->close();
  ASSERT_TRUE(session_gone());
  EXPECT_FALSE(server->state().busy.load());
  const std::vector<std::string> lines = server->errors.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Corvane cleanup: 结束失败"), lines.end());
}

TEST_F(WsSession, ACloseFromTheBrowserEndsWithoutAnErrorMessage) {
  auto client = open_session();
  client->close();
  EXPECT_TRUE(session_gone());
  EXPECT_EQ(end_requests(), 1u);
}

TEST_F(WsSession, AMessageOfExactlyTheLimitIsReadAndOneByteMoreClosesWithoutAnError) {
  auto client = open_session();
  std::string largest = R"({"type":"video_ready","generation":1})";
  largest.resize(8192, ' ');
  ASSERT_TRUE(client->send_text(largest));
  ASSERT_TRUE(client->send_text(R"({"type":"ping"})"));
  EXPECT_TRUE(client->read_text().text());

  std::string larger = largest + " ";
  ASSERT_TRUE(client->send_text(larger));
  EXPECT_EQ(ending_of(*client), "");
}

// One frame of the server's as the client finds it on the wire (the server never masks).
struct WireFrame {
  int opcode = -1;
  std::string payload;
};

std::optional<WireFrame> read_frame(HttpClient& client) {
  std::optional<std::string> head = client.read_exactly(2);
  if (!head) return std::nullopt;
  std::size_t length = static_cast<unsigned char>((*head)[1]) & 0x7F;
  if (length >= 126) {
    std::optional<std::string> extended = client.read_exactly(length == 126 ? 2 : 8);
    if (!extended) return std::nullopt;
    length = 0;
    for (char byte : *extended) length = length << 8 | static_cast<unsigned char>(byte);
  }
  std::optional<std::string> payload =
      length == 0 ? std::optional<std::string>("") : client.read_exactly(length);
  if (!payload) return std::nullopt;
  return WireFrame{static_cast<unsigned char>((*head)[0]) & 0x0F, std::move(*payload)};
}

// A client that breaks the protocol, or sends its close frame, and then neither reads nor
// closes its side: the host answers with its close frame, waits a second at most for the
// client's side and drops the connection, so the session and its permit are free long before
// the silence rule would end them. Nothing the client sent after the upgrade is read as a
// message, so no error message goes out.
TEST_F(WsSession, AClientThatStaysSilentAfterTheCloseFrameIsDroppedAfterASecond) {
  struct Case {
    const char* name;
    std::string frame;
    std::string close_payload;
  };
  const Case cases[] = {
      // Frames from a browser are masked; an unmasked one breaks the protocol (1002).
      {"unmasked frame", std::string("\x81\x02{}", 4), std::string("\x03\xEA", 2)},
      // A masked close frame without code is answered with 1000.
      {"close frame", std::string("\x88\x80\0\0\0\0", 6), std::string("\x03\xE8", 2)},
  };
  for (const Case& c : cases) {
    const std::size_t ended_before = end_requests();
    HttpClient client(port());
    ASSERT_TRUE(client.connected()) << c.name;
    std::optional<HttpReply> upgraded =
        client.request({.target = "/ws", .headers = upgrade_headers()});
    ASSERT_TRUE(upgraded) << c.name;
    ASSERT_EQ(upgraded->status, 101) << c.name;
    ASSERT_TRUE(client.send_raw(c.frame)) << c.name;

    // A generous bound around the one second: the silence rule would take fifteen.
    EXPECT_TRUE(session_gone(5s)) << c.name;
    EXPECT_EQ(end_requests(), ended_before + 1) << c.name;
    auto next = open_session();
    next.reset();
    ASSERT_TRUE(session_gone()) << c.name;

    // What the client was sent, read only now: the hello, the close frame, the end.
    std::optional<WireFrame> hello = read_frame(client);
    ASSERT_TRUE(hello) << c.name;
    EXPECT_EQ(hello->opcode, 1) << c.name;
    EXPECT_NE(hello->payload.find(R"("type":"hello")"), std::string::npos) << c.name;
    std::optional<WireFrame> close = read_frame(client);
    ASSERT_TRUE(close) << c.name;
    EXPECT_EQ(close->opcode, 8) << c.name;
    EXPECT_EQ(close->payload, c.close_payload) << c.name;
    EXPECT_TRUE(client.closed_by_server(1s)) << c.name;
  }
}

TEST_F(WsSession, TheServersStopEndsTheSessionWithoutAnErrorMessage) {
  auto client = open_session();
  stop_host_server(*server->handle);
  EXPECT_FALSE(server->state().busy.load());
  EXPECT_EQ(end_requests(), 1u);
  bool closed = false;
  std::vector<std::string> texts = client->read_until_closed(5s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(texts.empty());
}

// The three windows: counted when the loop reads a message; the first window starts with the
// hello. The messages below need no backend call, so the loop reads them well within a second.
TEST_F(WsSession, TheFourHundredEightyFirstMessageInAWindowEndsTheSession) {
  auto client = open_session();
  for (int i = 0; i < 481; ++i) {
    ASSERT_TRUE(client->ping());
  }
  EXPECT_EQ(ending_of(*client), "输入请求过快，已断开连接");
}

TEST_F(WsSession, TheTwoHundredFortyFirstInputMessageEndsTheSession) {
  auto client = open_session();
  for (int i = 0; i < 241; ++i) {
    ASSERT_TRUE(client->send_text(R"({"type":"pointer","x":0.5,"y":0.5})"));
  }
  std::vector<std::string> texts = client->read_until_closed(5s);
  ASSERT_EQ(texts.size(), 241u);
  EXPECT_EQ(texts[239], R"({"message":"请先启用控制","type":"input_error"})");
  EXPECT_EQ(message_of(texts[240]), "输入请求过快，已断开连接");
}

TEST_F(WsSession, TheTwoHundredFortyFirstMediaMessageEndsTheSession) {
  auto client = open_session();
  for (int i = 0; i < 241; ++i) {
    ASSERT_TRUE(client->send_text(R"({"type":"video_ready","generation":1})"));
  }
  EXPECT_EQ(ending_of(*client), "媒体/会话请求过快，已断开连接");
}

TEST_F(WsSession, AMessageThatFailsItsCheckIsNotCounted) {
  auto client = open_session();
  for (int i = 0; i < 240; ++i) {
    ASSERT_TRUE(client->send_text(R"({"type":"pointer","x":0.5,"y":0.5})"));
  }
  // The input window is full; the broken pointer still ends with its own check's text.
  ASSERT_TRUE(client->send_text(R"({"type":"pointer","x":1.0000001,"y":0.5})"));
  std::vector<std::string> texts = client->read_until_closed(5s);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(message_of(texts.back()), "坐标必须在 0 到 1 之间");
}

TEST_F(WsSession, ARevokedLoginEndsTheSessionAtTheNextTick) {
  auto client = open_session();
  revoke_login(kToken);
  const auto revoked = std::chrono::steady_clock::now();
  EXPECT_EQ(ending_of(*client, 3s), "会话已退出或过期，请重新登录");
  EXPECT_LT(std::chrono::steady_clock::now() - revoked, 1500ms);
}

TEST_F(WsSession, ARevokedLoginEndsTheSessionAtTheNextMessage) {
  auto client = open_session();
  // Let the first tick pass, then revoke and talk at once: the message comes before the next
  // tick.
  std::this_thread::sleep_for(100ms);
  revoke_login(kToken);
  ASSERT_TRUE(client->send_text(R"({"type":"ping"})"));
  const std::string text = ending_of(*client, 3s);
  EXPECT_TRUE(text == "会话已失效" || text == "会话已退出或过期，请重新登录") << text;
}

TEST_F(WsSession, AHundredSessionsOpenAndCloseCleanly) {
  for (int i = 0; i < 100; ++i) {
    auto client = open_session();
    if (i % 2 == 0) {
      client->close();
    }
    client.reset();
    ASSERT_TRUE(session_gone()) << i;
  }
  EXPECT_EQ(end_requests(), 100u);
  EXPECT_FALSE(server->state().busy.load());
}

}  // namespace
}  // namespace vantorine::testing
