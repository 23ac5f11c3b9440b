#pragma once

#include <span>
#include <string_view>

namespace corvane {

// Every fixed text the window draws. The fonts are built with glyphs for exactly these texts
// plus the common simplified Chinese range (texts that arrive at run time, such as error
// messages, fall back to that range), so a text added to a card must be added here too, or its
// rarer characters show as boxes.
std::span<const std::string_view> window_texts();

}  // namespace corvane
