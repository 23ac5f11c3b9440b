/*
 * Decodes UTF-8 one character at a time so the white-space tests and the character-count cut work
 * on code points rather than bytes. Each public function walks the text through next_character and
 * advances by the length it returns, so a malformed byte moves the walk on by one byte.
 */
#include "updater/unicode_text.h"

#include "common/utf8.h"

namespace corvane {
namespace {

// Decodes the character at the start of `text` and its length in bytes; a byte that does not
// start a well-formed sequence counts as one character of its own (never white space).
std::pair<char32_t, std::size_t> next_character(std::string_view text) {
  const std::size_t length = vantorine::utf8_sequence_length(text);
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  switch (length) {
    case 1:
      return {byte(0), 1};
    case 2:
      // Two-byte example: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
      return {static_cast<char32_t>(((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
    case 3:
      return {static_cast<char32_t>(((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) |
                                    (byte(2) & 0x3F)),
              3};
    case 4:
      return {static_cast<char32_t>(((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                                    ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F)),
              4};
    default:
      // 0xFFFD is not in the white-space list, so a malformed byte makes
      // is_all_unicode_white_space false and never makes has_unicode_white_space true.
      return {0xFFFD, 1};
  }
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool has_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = next_character(text);
    if (is_unicode_white_space(c)) return true;
    text.remove_prefix(length);
  }
  return false;
}

bool is_all_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = next_character(text);
    if (!is_unicode_white_space(c)) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t bytes = 0;
  // The byte guard stops at the end of the text, so asking for more characters than it has returns
  // the whole text, and a count of 0 returns an empty view.
  for (std::size_t i = 0; i < count && bytes < text.size(); ++i) {
    bytes += next_character(text.substr(bytes)).second;
  }
  return text.substr(0, bytes);
}

}  // namespace corvane
