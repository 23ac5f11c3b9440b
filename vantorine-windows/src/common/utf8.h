#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorine {

// Length of the well-formed UTF-8 sequence that starts `text` (1 to 4), or 0 when the bytes
// there are not one: a stray continuation byte, a truncated sequence, an overlong form, a UTF-16
// surrogate or a value above U+10FFFF. `text` must not be empty.
std::size_t utf8_sequence_length(std::string_view text);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// A path made from UTF-8 text (a setting, a variable, a manifest's name). The path's own
// constructor from `std::string` reads the bytes in the system's narrow encoding, which on
// Windows is the ANSI code page and loses every character outside it; this reads them as UTF-8
// on every system. Bytes that are not UTF-8 are kept as they are where paths are bytes (Linux)
// and become U+FFFD where paths are UTF-16 (Windows).
std::filesystem::path path_from_utf8(std::string_view text);

// The path's text in UTF-8 (on Windows the reverse of `path_from_utf8`).
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace vantorine
