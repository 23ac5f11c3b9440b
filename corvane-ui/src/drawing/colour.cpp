/*
 * Scales all four premultiplied channels by one factor, rounding half up per channel.
 */
#include "drawing/colour.h"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {
std::uint8_t scale_channel(std::uint8_t channel, float factor) {
  const float value = std::floor(static_cast<float>(channel) * factor + 0.5F);
  // Clamped before the cast: 200 x 1.5 gives 300, stored as 255 rather than wrapped.
  return static_cast<std::uint8_t>(std::clamp(value, 0.0F, 255.0F));
}
}  // namespace

Colour scaled(Colour colour, float factor) {
  return Colour{scale_channel(colour.r, factor), scale_channel(colour.g, factor),
                scale_channel(colour.b, factor), scale_channel(colour.a, factor)};
}

}  // namespace corvane
