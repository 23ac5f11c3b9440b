#pragma once

#include <string_view>

#include "fonts/window_fonts.h"

namespace corvane {

// The Linux candidates: Noto Sans CJK (its SC face, chosen by name), WenQuanYi Micro Hei,
// WenQuanYi Zen Hei, then fontconfig. `root` is put before every path (tests point it at an
// empty folder).
CjkFontSearch linux_cjk_font_search(std::string_view root = "");

}  // namespace corvane
