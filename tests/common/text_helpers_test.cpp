/*
 * Pins down three text helpers: trimming blanks from both ends, reading hex digit values, and
 * appending bytes as lower-case hex to a string.
 */
#include "common/text_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace vantorine {
namespace {

TEST(TextHelpers, TrimsOnlySpacesAndTabsAtTheEnds) {
  EXPECT_EQ(trim_blanks(" \t a b \t "), "a b");
  // Newline and carriage return are not blanks, so the text comes back unchanged.
  EXPECT_EQ(trim_blanks("\na\r"), "\na\r");
  EXPECT_EQ(trim_blanks(" \t "), "");
  EXPECT_EQ(trim_blanks(""), "");
}

TEST(TextHelpers, ReadsHexDigitsOfEitherCase) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  // The characters just outside the digit and letter ranges, such as '/', ':', '@' and '`', must
  // each give -1.
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(hex_digit_value(c), -1);
}

TEST(TextHelpers, WritesBytesAsLowerCaseHexAfterWhatIsThere) {
  std::string out = "x";
  // Each byte becomes exactly two digits, so 0x00 and 0x0F keep their leading zero.
  const std::array<std::uint8_t, 4> bytes = {0x00, 0x0F, 0xA0, 0xFF};
  append_hex_lower(out, bytes);
  EXPECT_EQ(out, "x000fa0ff");
}

}  // namespace
}  // namespace vantorine
