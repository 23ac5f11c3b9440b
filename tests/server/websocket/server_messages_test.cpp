/*
 * Checks, by exact string comparison, the JSON text of each message the server sends the browser.
 * Every form is compact with keys in byte order, and a parsed backend status is reprinted in that
 * same order rather than copied. The status reply merges the backend's status with the session's
 * counters, the session's values taking the place of members of the same name. Control replies
 * carry only the members their fields set.
 */
#include "server/websocket/server_messages.h"

#include <gtest/gtest.h>

namespace vantorine {
namespace {

// Parses a fixed JSON text to stand for the backend's status; a parse failure is reported together
// with the text.
JsonDocument parsed(std::string_view text) {
  Result<JsonDocument> document = JsonDocument::parse(text);
  EXPECT_TRUE(document.ok()) << text;
  return std::move(*document);
}

TEST(ServerMessages, EachFormIsCompactWithKeysInByteOrder) {
  // The space after the comma and the unsorted keys show the reprinting: the expected texts list
  // capture, fps and ready in byte order with no spaces, and 30.0 keeps its decimal point.
  const JsonDocument status = parsed(R"({"ready":true, "capture":false,"fps":30.0})");
  // None of the builders in this test take the session, so these values never appear in the
  // expected texts.
  WsSessionState session{platform::MonoTime{}};
  session.video_generation = 2;
  session.backend_ms = 1.5;
  session.packets_delivered = 7;

  // The capabilities block comes from the builder alone, the formats keep the order given, and the
  // identity text is embedded as an object, not as a string.
  EXPECT_EQ(hello_message(status.root(), {"jpeg", "hevc-fmp4"}, R"({"build":"b"})"),
            R"({"capabilities":{"controlProtocol":2,"generationEpoch":true,"videoPrefetch":3},)"
            R"("formats":["jpeg","hevc-fmp4"],"identity":{"build":"b"},)"
            R"("status":{"capture":false,"fps":30.0,"ready":true},"type":"hello"})");
  EXPECT_EQ(stream_message(VideoFormat::HevcFmp4), R"({"format":"hevc-fmp4","type":"stream"})");
  EXPECT_EQ(waiting_message(status.root()),
            R"({"status":{"capture":false,"fps":30.0,"ready":true},"type":"waiting"})");
  EXPECT_EQ(video_wait_message(status.root()),
            R"({"status":{"capture":false,"fps":30.0,"ready":true},"type":"video_wait"})");
  EXPECT_EQ(control_off_message(), R"({"enabled":false,"type":"control"})");
  EXPECT_EQ(control_lease_expired_message(),
            R"({"enabled":false,"error":"视频未继续显示，已停止控制",)"
            R"("reason":"video-lease-expired","type":"control"})");
  EXPECT_EQ(control_input_refused_message("控制尚未开启"),
            R"({"enabled":false,"error":"控制尚未开启","type":"control"})");
  EXPECT_EQ(input_error_message(), R"({"message":"请先启用控制","type":"input_error"})");
  EXPECT_EQ(error_message("a\"b"), R"({"message":"a\"b","type":"error"})");
}

TEST(ServerMessages, TheStatusReplySetsTheSessionMembersOverTheBackends) {
  const JsonDocument status =
      parsed(R"({"videoGeneration":"old","ready":true,"mediaDelivery":null})");
  WsSessionState session{platform::MonoTime{}};
  session.video_generation = 3;
  session.last_send_ms = 12.0;
  session.request_gap_ms = 0.25;
  session.empty_polls = 4;
  // The backend's "old" videoGeneration is replaced by the session's 3, and its null mediaDelivery
  // by an object of session counters; counters never set still appear, as backendMs 0.0 and
  // packetsDelivered 0.
  EXPECT_EQ(status_message(status.root(), 1700000000000ULL, 42, session),
            R"({"clientTime":1700000000000,"serverTime":42,"status":{"mediaDelivery":)"
            R"({"backendMs":0.0,"emptyPolls":4,"lastSendMs":12.0,"packetsDelivered":0,)"
            R"("requestGapMs":0.25},"ready":true,"videoGeneration":3},"type":"status"})");
  // rfind at position 0 tests only the prefix: an absent client time is written as null.
  EXPECT_EQ(status_message(status.root(), std::nullopt, 0, session)
                .rfind(R"({"clientTime":null,"serverTime":0,)", 0),
            0u);
}

TEST(ServerMessages, ControlRepliesCarryOnlyTheMembersOfTheirForm) {
  ControlReply accepted;
  accepted.enabled = true;
  accepted.current_generation = 2;
  accepted.request_id = 7;
  accepted.generation = 2;
  EXPECT_EQ(control_reply_message(accepted),
            R"({"currentGeneration":2,"enabled":true,"generation":2,"requestId":7,)"
            R"("type":"control"})");

  ControlReply refused;
  refused.current_generation = 2;
  refused.request_id = 5;
  refused.generation = 1;
  // A refusal adds error, errorCode and recoverable and leaves enabled false.
  refused.refusal =
      ControlReply::Refusal{"视频代次已变化，等待新画面", "video-generation-stale", true};
  EXPECT_EQ(control_reply_message(refused),
            R"({"currentGeneration":2,"enabled":false,"error":"视频代次已变化，等待新画面",)"
            R"("errorCode":"video-generation-stale","generation":1,"recoverable":true,)"
            R"("requestId":5,"type":"control"})");

  ControlReply plain;
  // A default reply has no requestId and no generation, but currentGeneration is always written,
  // here as 0.
  EXPECT_EQ(control_reply_message(plain),
            R"({"currentGeneration":0,"enabled":false,"type":"control"})");
}

}  // namespace
}  // namespace vantorine
