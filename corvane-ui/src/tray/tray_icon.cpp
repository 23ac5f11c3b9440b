#include "tray/tray_icon.h"

#include <cstddef>

#include "look/app_icon.h"

namespace corvane {

std::vector<std::uint8_t> tray_icon_argb32() {
  std::vector<std::uint8_t> pixels = draw_app_icon(kTrayIconSize, AppIconVariant::Tray);
  // RGBA to ARGB, in place: the alpha octet moves to the front of each pixel.
  for (std::size_t at = 0; at + 3 < pixels.size(); at += 4) {
    const std::uint8_t alpha = pixels[at + 3];
    pixels[at + 3] = pixels[at + 2];
    pixels[at + 2] = pixels[at + 1];
    pixels[at + 1] = pixels[at];
    pixels[at] = alpha;
  }
  return pixels;
}

}  // namespace corvane
