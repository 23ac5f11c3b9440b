#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fonts/window_fonts.h"

namespace corvane {

// What the system's font machinery answers about the window's font files. Each system has its
// own file under platform/.

// The files of the window's base faces.
BaseFontFiles system_base_font_files();

// The system's list of Chinese font files and whether its font configuration is asked after
// them. `root` is put before every path (tests point it at an empty folder).
CjkFontSearch system_cjk_font_search(std::string_view root = "");

// The face of the collection at `path` whose family is `family`, or nothing when none is or
// the file cannot be read.
std::optional<int> system_face_index_by_family(const std::string& path, std::string_view family);

// The font configuration's best match for simplified Chinese, only when it covers that
// language; nothing where the system has no font configuration to ask.
std::optional<FontFace> system_cjk_font_match();

// The four above, as the program's root hands them to the window.
inline FontLookups system_font_lookups() {
  return FontLookups{system_base_font_files, system_cjk_font_search, system_face_index_by_family,
                     system_cjk_font_match};
}

}  // namespace corvane
