#pragma once

#include <cstddef>
#include <string_view>

namespace vantorine {

// Length of the well-formed UTF-8 sequence that starts `text` (1 to 4), or 0 when the bytes
// there are not one: a stray continuation byte, a truncated sequence, an overlong form, a UTF-16
// surrogate or a value above U+10FFFF. `text` must not be empty.
std::size_t utf8_sequence_length(std::string_view text);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace vantorine
