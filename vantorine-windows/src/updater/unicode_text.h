#pragma once

#include <cstddef>
#include <string_view>

namespace corvane {

// Unicode's White_Space property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_unicode_white_space(char32_t c);

// True when `text` (UTF-8) holds a white space character anywhere.
bool has_unicode_white_space(std::string_view text);

// True when every character of `text` is white space (also for the empty text).
bool is_all_unicode_white_space(std::string_view text);

// The first `count` characters (code points, not bytes) of well-formed UTF-8 `text`.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace corvane
