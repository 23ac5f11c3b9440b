#pragma once

#include <string_view>

#include "drawing/ui.h"

namespace corvane {

// The heading that opens a card: 14 points, strong, bright, followed by a 6-point gap.
void draw_card_heading(Ui& ui, std::string_view id, std::string_view text);

// A label of a card's grid or of a status line: muted body text.
inline constexpr TextStyle kMutedLabel{.size = kBodyTextSize, .colour = kMutedText};
// A read-only value beside such a label: bright body text.
inline constexpr TextStyle kBrightValue{.size = kBodyTextSize, .colour = kBrightText};

// A card's small button (copy, regenerate).
inline constexpr ButtonStyle kSmallButton{.small = true};

// Texts several cards draw: the copy button, and what stands for an address or a kind of access
// that is off.
inline constexpr char kCopyButton[] = "复制";
inline constexpr char kNotEnabled[] = "未启用";

}  // namespace corvane
