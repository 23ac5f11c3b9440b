/*
 * Checks the range rules applied to parsed browser messages. check_client_message returns nothing
 * for a message that passes and otherwise the text the session ends with; is_supported_key_code
 * decides which key codes pass. One table places a case on each side of each limit, and a second
 * test counts the accepted key codes family by family and by name.
 */
#include "server/websocket/client_message_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vantorine {
namespace {

using Kind = ClientMessage::Kind;

// One table row: kind holds a single message alternative, and ending holds the exact text expected
// from the check.
struct CheckCase {
  const char* name;
  Kind kind;
  const char* ending;  // nullptr: the message passes
};

// Each "字" is three bytes in UTF-8, so 2000 of them make 6000 bytes and sit on both text limits at
// once, while 2001 make 6003 bytes.
std::string chinese(std::size_t characters) {
  std::string text;
  for (std::size_t i = 0; i < characters; ++i) {
    text += "字";
  }
  return text;
}

TEST(SessionChecks, EachKindAgainstItsRanges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const char* coordinates = "坐标必须在 0 到 1 之间";
  const char* button = "不支持此鼠标按钮";
  const char* scroll = "滚动超出范围";
  const char* key = "不支持此按键";
  const char* text = "文本最多 2000 字 / 6000 UTF-8 字节，且不能含空字符";
  // The pairs mark the edges: 2^53−1 passes and 2^53 fails as a ping time; a control with neither
  // id passes, but an id or generation of 0 fails; button 2 with 3 clicks passes while button 3 or
  // clicks of 0 or 4 fail; ±120 scroll passes. The row with bad coordinates and a bad button shows
  // that coordinates are checked first.
  const CheckCase cases[] = {
      {"frame has no check", ClientMessage::Frame{}, nullptr},
      {"ping without time", ClientMessage::Ping{}, nullptr},
      {"ping at 2^53-1", ClientMessage::Ping{9007199254740991ULL}, nullptr},
      {"ping at 2^53", ClientMessage::Ping{9007199254740992ULL}, "客户端时间戳无效"},
      {"control plain", ClientMessage::Control{true, std::nullopt, std::nullopt}, nullptr},
      {"control request 0", ClientMessage::Control{true, 0u, 0u}, "控制请求编号无效"},
      {"control generation 0", ClientMessage::Control{false, 1u, 0u}, "控制视频代次无效"},
      {"pointer corners", ClientMessage::Pointer{0.0, 1.0}, nullptr},
      {"pointer above 1", ClientMessage::Pointer{1.0000001, 0.5}, coordinates},
      {"pointer negative", ClientMessage::Pointer{0.5, -0.0001}, coordinates},
      {"pointer NaN", ClientMessage::Pointer{nan, 0.5}, coordinates},
      {"button ok", ClientMessage::Button{0.5, 0.5, 2, true, 3}, nullptr},
      {"button 3", ClientMessage::Button{0.5, 0.5, 3, true, 1}, button},
      {"clicks 0", ClientMessage::Button{0.5, 0.5, 0, true, 0}, button},
      {"clicks 4", ClientMessage::Button{0.5, 0.5, 0, true, 4}, button},
      {"coordinates before button", ClientMessage::Button{2.0, 0.5, 9, true, 0}, coordinates},
      {"scroll ends", ClientMessage::Scroll{-120.0, 120.0}, nullptr},
      {"scroll beyond", ClientMessage::Scroll{0.0, 120.5}, scroll},
      {"scroll infinite", ClientMessage::Scroll{-inf, 0.0}, scroll},
      {"key F12", ClientMessage::Key{"F12", true, false}, nullptr},
      {"key MetaRight", ClientMessage::Key{"MetaRight", true, false}, nullptr},
      {"key Insert", ClientMessage::Key{"Insert", true, false}, key},
      {"key NumpadEnter", ClientMessage::Key{"NumpadEnter", true, false}, key},
      {"key lower case", ClientMessage::Key{"keya", true, false}, key},
      {"key F13", ClientMessage::Key{"F13", true, false}, key},
      {"key too long", ClientMessage::Key{"ControlLeftXY", true, false}, key},
      {"text empty", ClientMessage::Text{""}, nullptr},
      {"text 2000 characters", ClientMessage::Text{chinese(2000)}, nullptr},
      {"text 2001 characters", ClientMessage::Text{chinese(2001)}, text},
      {"text 6001 bytes", ClientMessage::Text{std::string(6001, 'a')}, text},
      {"text with NUL", ClientMessage::Text{std::string("ab\0c", 4)}, text},
  };
  for (const CheckCase& c : cases) {
    std::optional<std::string_view> ending = check_client_message(ClientMessage{c.kind});
    if (c.ending == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so *ending is read only
      // when it holds a value.
      EXPECT_FALSE(ending.has_value()) << c.name << ": " << *ending;
    } else {
      // ASSERT stops this test before the dereference below when there is no ending.
      ASSERT_TRUE(ending.has_value()) << c.name;
      EXPECT_EQ(*ending, c.ending) << c.name;
    }
  }
}

// The four families give 26 + 10 + 12 = 48 codes, and the named list adds 33, for 81 in all.
TEST(SessionChecks, ExactlyTheEightyOneKeyCodes) {
  int accepted = 0;
  for (char c = 'A'; c <= 'Z'; ++c) {
    // The bool result adds as 0 or 1, so the count also catches a family member that is refused.
    accepted += is_supported_key_code(std::string("Key") + c);
  }
  for (char c = '0'; c <= '9'; ++c) {
    accepted += is_supported_key_code(std::string("Digit") + c);
  }
  for (int f = 1; f <= 12; ++f) {
    accepted += is_supported_key_code("F" + std::to_string(f));
  }
  EXPECT_EQ(accepted, 26 + 10 + 12);
  for (const char* code :
       {"Enter",     "Tab",        "Backspace",  "Delete",      "Escape",       "Space",
        "Home",      "End",        "PageUp",     "PageDown",    "ArrowUp",      "ArrowDown",
        "ArrowLeft", "ArrowRight", "Minus",      "Equal",       "BracketLeft",  "BracketRight",
        "Backslash", "Semicolon",  "Quote",      "Backquote",   "Comma",        "Period",
        "Slash",     "ShiftLeft",  "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",
        "AltRight",  "MetaLeft",   "MetaRight"}) {
    EXPECT_TRUE(is_supported_key_code(code)) << code;
  }
  // The refused codes cover the empty code, bare or overlong family prefixes, wrong letter case,
  // numbers outside 0–9 and 1–12, and real key names that are not on the list.
  for (const char* code : {"", "K", "Key", "KeyAA", "Keya", "Digit10", "F0", "F", "enter",
                           "CapsLock", "Numpad0", "IntlBackslash"}) {
    EXPECT_FALSE(is_supported_key_code(code)) << code;
  }
}

}  // namespace
}  // namespace vantorine
