#pragma once

#include <imgui.h>

#include "drawing/colour.h"

namespace corvane {

// The dark navy look, set on the toolkit's style: surfaces, widget fills and borders, spacing,
// padding and the 32-point widget height, in logical points (the caller scales the style by the
// window's content scale afterwards).
void apply_style(ImGuiStyle& style);

// The widgets' height is 32 points whatever the font's line height: sets the padding above and
// below their text for a body line of `line_height` pixels at `scale` pixels per point.
void fit_widget_height(ImGuiStyle& style, float line_height, float scale);

// An opaque or premultiplied colour in the toolkit's straight-alpha form.
ImVec4 to_imgui(Colour colour);
ImU32 to_imgui_u32(Colour colour);

// The hovered border of interactive widgets.
inline constexpr Colour kHoveredBorder{150, 190, 255};
inline constexpr Colour kSelectionFill{50, 100, 201};

}  // namespace corvane
