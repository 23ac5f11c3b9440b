#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorine::testing {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  // Three bytes per pixel, rows top to bottom.
  std::vector<std::uint8_t> rgb;

  const std::uint8_t* pixel(int x, int y) const {
    return rgb.data() + (std::size_t(y) * width + x) * 3;
  }
};

// Decodes with libjpeg; nothing when the bytes are not a JPEG picture.
std::optional<DecodedPicture> decode_jpeg(const std::string& bytes);

}  // namespace vantorine::testing
