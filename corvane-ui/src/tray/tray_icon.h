#pragma once

#include <cstdint>
#include <vector>

namespace corvane {

inline constexpr int kTrayIconSize = 32;

// The tray's 32 x 32 picture (the program's icon with the short horizontal line in the right
// pane) as a status-notifier icon pixmap: ARGB32 with straight alpha, each pixel's four octets
// in network order (alpha, red, green, blue), rows from the top; 4096 octets. Drawn once, when
// the tray is built.
std::vector<std::uint8_t> tray_icon_argb32();

}  // namespace corvane
