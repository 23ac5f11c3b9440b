/*
 * Tests parse_client_message, the strict reader of browser WebSocket messages, and the helpers
 * built on it. Objects are read with keys in any order and with whitespace around them. Arrays
 * take their fields by position. The refusal list covers wrong JSON types, missing, extra or
 * repeated keys, integers out of range, integral values written with a fraction or exponent,
 * overflowing numbers, trailing text and unknown or wrongly cased names. Input kinds become
 * backend JSON with sorted keys. Format names must match exactly.
 */
#include "server/websocket/client_message.h"

#include <gtest/gtest.h>

namespace vantorine {
namespace {

TEST(ClientMessage, TheStrictReaderRefusesEveryFormFault) {
  // Some rows differ from an accepted message in one point only. requestId 4294967296 is one past
  // the largest unsigned 32-bit value. 1.0 and 1e0 equal 1 but are not written as integers. clicks
  // 256 and button -1 are out of range. "Ping" and "HEVC-FMP4" differ from accepted names only by
  // case. A key message lacking "repeat" is refused. A second "type" or "x" key is refused, and so
  // is anything after the first value.
  const char* refused[] = {
      "",
      "hello",
      "null",
      "42",
      R"("frame")",
      "{}",
      R"({"type":"frame","requestId":1})",
      R"({"type":"release","x":0})",
      R"({"type":"pointer","x":0.5})",
      R"({"type":"pointer","x":"0.5","y":0.5})",
      R"({"type":"Ping"})",
      R"({"type":"video-ready","generation":1})",
      R"({"type":"control","enabled":true,"requestId":4294967296})",
      R"({"type":"control","enabled":true,"requestId":1.0})",
      R"({"type":"control","enabled":true,"requestId":1e0})",
      R"({"type":"control","enabled":1})",
      R"({"type":"button","x":0,"y":0,"button":0,"down":true,"clicks":256})",
      R"({"type":"button","x":0,"y":0,"button":-1,"down":true,"clicks":1})",
      R"({"type":"stream","format":"HEVC-FMP4"})",
      R"({"type":"stream","format":"h264"})",
      R"({"type":"stream"})",
      R"({"type":"key","code":"KeyA","down":true})",
      R"({"type":"frame","type":"frame"})",
      R"({"type":"pointer","x":0.5,"x":0.5,"y":0.5})",
      R"({"type":"frame"}{"type":"frame"})",
      R"({"type":"frame"} x)",
      R"({"type":"scroll","dx":1e400,"dy":0})",
      R"({"type":"pointer","x":0.5e400,"y":0})",
      R"({"type":7})",
      R"(["frame",1])",
      R"(["pointer",0.5])",
      R"([])",
      R"([7])",
  };
  // The failing text is printed, so a failure shows which row the reader accepted.
  for (const char* text : refused) {
    EXPECT_FALSE(parse_client_message(text).has_value()) << text;
  }
}

TEST(ClientMessage, EachKindIsReadWhateverTheKeyOrder) {
  // Spaces, CR, LF and tabs around the object are skipped.
  auto frame = parse_client_message(" {\"type\":\"frame\"}\r\n\t ");
  ASSERT_TRUE(frame);
  EXPECT_TRUE(std::holds_alternative<ClientMessage::Frame>(frame->kind));

  auto pointer = parse_client_message(R"({"x":0.5,"type":"pointer","y":0.25})");
  ASSERT_TRUE(pointer);
  const auto& p = std::get<ClientMessage::Pointer>(pointer->kind);
  EXPECT_EQ(p.x, 0.5);
  EXPECT_EQ(p.y, 0.25);

  // An absent clientTime and a null clientTime both leave client_time empty.
  for (const char* text : {R"({"type":"ping"})", R"({"type":"ping","clientTime":null})"}) {
    auto ping = parse_client_message(text);
    ASSERT_TRUE(ping) << text;
    EXPECT_FALSE(std::get<ClientMessage::Ping>(ping->kind).client_time) << text;
  }
  // 18446744073709551615 is 2^64 − 1, and it must come back exact, unlike requestId, which stops
  // at 32 bits.
  auto timed = parse_client_message(R"({"type":"ping","clientTime":18446744073709551615})");
  ASSERT_TRUE(timed);
  EXPECT_EQ(std::get<ClientMessage::Ping>(timed->kind).client_time, 18446744073709551615ULL);

  // requestId 0 is valid, and an absent generation stays empty.
  auto control = parse_client_message(R"({"type":"control","enabled":true,"requestId":0})");
  ASSERT_TRUE(control);
  const auto& c = std::get<ClientMessage::Control>(control->kind);
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.request_id, 0u);
  EXPECT_FALSE(c.generation);

  auto button =
      parse_client_message(R"({"type":"button","x":1,"y":0,"button":0,"down":true,"clicks":1})");
  ASSERT_TRUE(button);
  // An integer written as 1 is read into the double x as 1.0.
  EXPECT_EQ(std::get<ClientMessage::Button>(button->kind).x, 1.0);

  auto stream = parse_client_message(R"({"type":"stream","format":"hevc-fmp4"})");
  ASSERT_TRUE(stream);
  EXPECT_EQ(std::get<ClientMessage::Stream>(stream->kind).format, VideoFormat::HevcFmp4);

  auto key = parse_client_message(R"({"type":"key","code":"Nonsense","down":true,"repeat":false})");
  ASSERT_TRUE(key);  // the reader does not judge the code itself
  EXPECT_EQ(std::get<ClientMessage::Key>(key->kind).code, "Nonsense");

  auto text = parse_client_message(R"({"type":"text","text":"\u4e2d\n"})");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<ClientMessage::Text>(text->kind).text, "中\n");
}

// Up to four elements are read for control; a fifth is refused, and a control array with only its
// type is too short.
TEST(ClientMessage, TheArrayFormTakesTheFieldsInDeclaredOrder) {
  auto control = parse_client_message(R"(["control", true, 7])");
  ASSERT_TRUE(control);
  const auto& c = std::get<ClientMessage::Control>(control->kind);
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.request_id, 7u);
  EXPECT_FALSE(c.generation);
  EXPECT_TRUE(parse_client_message(R"(["frame"])"));
  EXPECT_TRUE(parse_client_message(R"(["ping"])"));
  EXPECT_TRUE(parse_client_message(R"(["control",false,null,3])"));
  EXPECT_FALSE(parse_client_message(R"(["control",false,null,3,4])"));
  EXPECT_FALSE(parse_client_message(R"(["control"])"));
}

// The expected strings are compared byte for byte. Keys come out sorted by name, and coordinates
// print with a decimal point (x 1 becomes 1.0, dx -120 becomes -120.0), while button and clicks
// stay integers.
TEST(ClientMessage, InputKindsBecomeBackendRequestsWithEveryField) {
  struct Case {
    const char* message;
    const char* request;
  };
  const Case cases[] = {
      {R"({"type":"button","x":0.5,"y":0.25,"button":0,"down":true,"clicks":1})",
       R"({"button":0,"clicks":1,"down":true,"type":"button","x":0.5,"y":0.25})"},
      {R"({"type":"pointer","x":1,"y":0})", R"({"type":"pointer","x":1.0,"y":0.0})"},
      {R"({"type":"scroll","dx":-120,"dy":0.5})", R"({"dx":-120.0,"dy":0.5,"type":"scroll"})"},
      {R"({"type":"key","code":"KeyA","down":false,"repeat":true})",
       R"({"code":"KeyA","down":false,"repeat":true,"type":"key"})"},
      {R"({"type":"text","text":"abc"})", R"({"text":"abc","type":"text"})"},
  };
  for (const Case& c : cases) {
    auto message = parse_client_message(c.message);
    ASSERT_TRUE(message) << c.message;
    EXPECT_TRUE(is_input_message(*message));
    Result<std::string> request = client_message_to_json(*message);
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(*request, c.request);
  }
  auto frame = parse_client_message(R"({"type":"frame"})");
  // frame is read but is not an input kind, and client_message_type still names it.
  EXPECT_FALSE(is_input_message(*frame));
  EXPECT_EQ(client_message_type(*frame), "frame");
}

// Parsing refuses upper case and a leading space, so only the two exact names round-trip.
TEST(VideoFormat, TextFormsAreExact) {
  EXPECT_EQ(video_format_text(VideoFormat::Jpeg), "jpeg");
  EXPECT_EQ(video_format_text(VideoFormat::HevcFmp4), "hevc-fmp4");
  EXPECT_EQ(video_format_from_text("hevc-fmp4"), VideoFormat::HevcFmp4);
  EXPECT_EQ(video_format_from_text("jpeg"), VideoFormat::Jpeg);
  EXPECT_FALSE(video_format_from_text("JPEG"));
  EXPECT_FALSE(video_format_from_text(" jpeg"));
}

}  // namespace
}  // namespace vantorine
