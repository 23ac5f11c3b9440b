/*
 * Draws the heading that opens each card and lists the texts that several cards share (the copy
 * button and the not-enabled text), so that the fonts can carry their glyphs.
 */
#include "cards/card_heading.h"

#include <array>

#include "fonts/window_texts.h"

namespace corvane {

namespace {

constexpr float kHeadingGap = 6.0F;
constexpr auto kSharedCardTexts = std::to_array<std::string_view>({kCopyButton, kNotEnabled});

}  // namespace

void draw_card_heading(Ui& ui, std::string_view id, std::string_view text) {
  ui.label(id, text, TextStyle{.size = kBodyTextSize, .colour = kBrightText, .strong = true});
  ui.gap(kHeadingGap);
}

std::span<const std::string_view> shared_card_texts() {
  return kSharedCardTexts;
}

}  // namespace corvane
