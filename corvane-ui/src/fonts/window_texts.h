#pragma once

#include <span>
#include <string_view>

namespace corvane {

// Every fixed text the window draws: the lists of the files that draw them, each text written
// once, in its own file. The fonts are built with glyphs for exactly these texts plus the common
// simplified Chinese range (texts that arrive at run time, such as error messages, fall back to
// that range), so a text that a card draws belongs in its file's list, or its rarer characters
// show as boxes.
std::span<const std::string_view> window_texts();

// The lists of the files, which window_texts() joins.
std::span<const std::string_view> header_texts();       // main_column.cpp
std::span<const std::string_view> hero_card_texts();    // hero_card.cpp
std::span<const std::string_view> status_line_texts();  // status_lines.cpp
std::span<const std::string_view> notice_texts();       // main_window.cpp
std::span<const std::string_view> autostart_texts();    // create_app.cpp
std::span<const std::string_view> shared_card_texts();  // card_heading.cpp
std::span<const std::string_view> connection_settings_texts();
std::span<const std::string_view> addresses_card_texts();
std::span<const std::string_view> picture_settings_texts();
std::span<const std::string_view> update_card_texts();

}  // namespace corvane
