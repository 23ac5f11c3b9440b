#pragma once

#include <cstdint>

namespace corvane {

// An sRGB colour with premultiplied alpha, as the window's texts, fills and borders are given.
// Opaque colours are the same in either form; translucent ones come from `scaled`.
struct Colour {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Colour&) const = default;
};

// Multiplies all four premultiplied channels by `factor`; each channel becomes the integer part
// of channel x factor + 0.5, clamped to 0..255. An opaque colour scaled by 0.18 gets alpha 46.
Colour scaled(Colour colour, float factor);

// The shared colours of the window's look.
inline constexpr Colour kBrightText{237, 243, 251};
inline constexpr Colour kMutedText{186, 200, 220};
inline constexpr Colour kErrorColour{255, 159, 159};
inline constexpr Colour kWarningColour{255, 208, 128};
inline constexpr Colour kRunningColour{101, 223, 176};
inline constexpr Colour kStartButtonFill{50, 100, 201};
inline constexpr Colour kCardFill{18, 30, 48};
inline constexpr Colour kCardBorder{55, 75, 102};
inline constexpr Colour kPanelBackground{11, 18, 32};
inline constexpr Colour kExtremeBackground{13, 22, 37};
inline constexpr Colour kHoveredFill{35, 53, 78};
inline constexpr Colour kActiveFill{40, 61, 89};

}  // namespace corvane
