#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantorine::platform {

// Paths and UTF-8 text, the same on every system. std::filesystem's narrow forms follow the
// system's narrow encoding, which on Windows is the ANSI code page, not UTF-8: a path made from
// text, or text made from a path, goes through these two instead.

// The path as UTF-8 text. A Windows name may hold an unpaired surrogate, which UTF-8 cannot
// say: such a path gives a text that is not valid UTF-8, which every caller's UTF-8 check
// refuses.
std::string path_text(const std::filesystem::path& path);

// The path that UTF-8 `text` names; an empty path when the text is not valid UTF-8 (the
// conversion would otherwise throw on Windows).
std::filesystem::path path_from_text(std::string_view text);

}  // namespace vantorine::platform
