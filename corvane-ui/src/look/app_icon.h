#pragma once

#include <cstdint>
#include <vector>

namespace corvane {

// The two variants of the program's picture: the window icon has a short curved stroke in the
// right pane of the screen, the tray icon a short horizontal line.
enum class AppIconVariant { Window, Tray };

// Draws the icon: a square with deeply curved corners, filled with a blue vertical gradient
// (lighter at the top), holding a white outline of a monitor on a stand whose screen a vertical
// line splits into two panes; transparent outside the square. 8-bit RGBA with straight alpha,
// rows from the top, size x size x 4 octets (128 for the window, 32 for the tray).
std::vector<std::uint8_t> draw_app_icon(int size, AppIconVariant variant);

}  // namespace corvane
