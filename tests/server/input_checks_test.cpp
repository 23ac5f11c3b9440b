/*
 * Tests the pure input validators, each of which returns a Status whose error text goes to the
 * user. text_of maps success to "", so a single EXPECT_EQ checks both that a call passed and, when
 * it did not, its exact message.
 */
#include "server/input_checks.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vantorine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Expected refusal texts, compared exactly; several cases share one message, so a case only shows
// which rule fired through that text.
const std::string kCoordinates = "坐标必须在 0 到 1 之间";
const std::string kButton = "不支持此鼠标按钮";
const std::string kScroll = "滚动超出范围";
const std::string kLongText = "文本最多 2000 字 / 6000 UTF-8 字节，且不能含空字符";

std::string text_of(const Status& status) {
  return status.ok() ? "" : status.error_text();
}

// 0 and 1 are accepted at both ends, values just past them are refused, and NaN and ±infinity are
// refused with the same text.
TEST(InputChecks, PointerCoordinatesAreFiniteFractions) {
  EXPECT_EQ(text_of(check_pointer_position(0, 1)), "");
  EXPECT_EQ(text_of(check_pointer_position(1, 0)), "");
  for (auto [x, y] :
       {std::pair{1.0000001, 0.5}, {-0.0000001, 0.5}, {0.5, kNaN}, {kInf, 0.5}, {0.5, -kInf}}) {
    EXPECT_EQ(text_of(check_pointer_position(x, y)), kCoordinates) << x << " " << y;
  }
}

// Going by the cases, buttons 0 to 2 and click counts 1 to 3 pass, while button 3, zero clicks and
// four clicks get the button text.
TEST(InputChecks, ButtonChecksCoordinatesBeforeButtonAndClicks) {
  EXPECT_EQ(text_of(check_button_input(0.5, 0.5, 2, 3)), "");
  EXPECT_EQ(text_of(check_button_input(0.5, 0.5, 0, 1)), "");
  EXPECT_EQ(text_of(check_button_input(0.5, 0.5, 3, 1)), kButton);
  EXPECT_EQ(text_of(check_button_input(0.5, 0.5, 0, 0)), kButton);
  EXPECT_EQ(text_of(check_button_input(0.5, 0.5, 0, 4)), kButton);
  // Both rules broken: the coordinates decide.
  EXPECT_EQ(text_of(check_button_input(2, 0.5, 3, 0)), kCoordinates);
}

// ±120 is accepted, 120.5 on either axis is refused, and NaN is refused too.
TEST(InputChecks, ScrollWithinOneNotchEachWay) {
  EXPECT_EQ(text_of(check_scroll_input(-120, 120)), "");
  EXPECT_EQ(text_of(check_scroll_input(0, 120.5)), kScroll);
  EXPECT_EQ(text_of(check_scroll_input(-120.5, 0)), kScroll);
  EXPECT_EQ(text_of(check_scroll_input(kNaN, 0)), kScroll);
}

// Names must match exactly and case-sensitively: lowercase or uppercase variants, the empty
// string, a bare prefix, an extra suffix and an embedded space are refused.
TEST(InputChecks, KeyCodesAreTheInjectableSetExactly) {
  for (const char* code : {"KeyA", "KeyZ", "Digit0", "F1", "F12", "MetaRight", "ControlRight",
                           "Backquote", "ArrowDown", "Space", "PageDown"}) {
    EXPECT_EQ(text_of(check_key_code(code)), "") << code;
  }
  for (const char* code :
       {"Insert", "NumpadEnter", "keya", "KEYA", "F13", "", "K", "ControlRightX", "Key A"}) {
    EXPECT_EQ(text_of(check_key_code(code)), "不支持此按键") << code;
  }
}

// Both limits apply: 2000 "字" is 6000 bytes and passes, one more is 6003 bytes and fails. 2001
// ASCII letters fail on the character count.
TEST(InputChecks, TextLimitsCountBytesAndScalarValues) {
  std::string chinese;
  for (int i = 0; i < 2000; ++i) chinese += "字";  // 3 bytes each: 6,000 bytes
  EXPECT_EQ(text_of(check_text_input(chinese)), "");
  EXPECT_EQ(text_of(check_text_input("")), "");
  EXPECT_EQ(text_of(check_text_input(chinese + "字")), kLongText);
  EXPECT_EQ(text_of(check_text_input(std::string(2000, 'a'))), "");
  EXPECT_EQ(text_of(check_text_input(std::string(2001, 'a'))), kLongText);
  // 1,500 emoji are 6,000 bytes but only 1,500 characters.
  std::string emoji;
  // Each sequence is 4 bytes, so 1500 of them reach exactly 6000 bytes, and adding "a" fails on
  // bytes at only 1501 characters.
  for (int i = 0; i < 1500; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(text_of(check_text_input(emoji)), "");
  EXPECT_EQ(text_of(check_text_input(emoji + "a")), kLongText);
  // The length 3 is given explicitly so the NUL stays in the string; it is refused with the same
  // long-text message.
  EXPECT_EQ(text_of(check_text_input(std::string("a\0b", 3))), kLongText);
}

TEST(InputChecks, PingAndControlNumbers) {
  EXPECT_EQ(text_of(check_ping_client_time(std::nullopt)), "");
  // 9007199254740991 is 2^53 − 1, the largest accepted value; one more is refused.
  EXPECT_EQ(text_of(check_ping_client_time(9007199254740991ULL)), "");
  EXPECT_EQ(text_of(check_ping_client_time(9007199254740992ULL)), "客户端时间戳无效");
  EXPECT_EQ(text_of(check_control_request(std::nullopt, std::nullopt)), "");
  // Both numbers may be absent. A first number of 0 is refused with one text, and a second number
  // of 0 with another.
  EXPECT_EQ(text_of(check_control_request(5, 99)), "");
  EXPECT_EQ(text_of(check_control_request(0, 0)), "控制请求编号无效");
  EXPECT_EQ(text_of(check_control_request(1, 0)), "控制视频代次无效");
}

}  // namespace
}  // namespace vantorine
