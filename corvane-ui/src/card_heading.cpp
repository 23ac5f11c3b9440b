/*
 * Draws a card's heading as strong, bright, body-size text with a fixed 6-point gap below it.
 */
#include "card_heading.h"

namespace corvane {

namespace {

constexpr float kHeadingGap = 6.0F;

}  // namespace

void draw_card_heading(Ui& ui, std::string_view id, std::string_view text) {
  ui.label(id, text, TextStyle{.size = kBodyTextSize, .colour = kBrightText, .strong = true});
  ui.gap(kHeadingGap);
}

}  // namespace corvane
