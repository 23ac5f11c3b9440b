#pragma once

#include <string>
#include <string_view>

namespace vantorine::platform {

// Text is UTF-8 inside the program; these convert at the Win32 call and nowhere else.

// UTF-8 to UTF-16. Bytes that are not UTF-8 become U+FFFD.
std::wstring utf8_to_wide(std::string_view text);

// UTF-16 to UTF-8, losing nothing: a lone surrogate (which Windows allows in names, paths and
// variables) is written as its own three bytes, as WTF-8 does, so the result is then not valid
// UTF-8 and a reader that wants text treats it as such.
std::string wide_to_utf8(std::wstring_view text);

}  // namespace vantorine::platform
