#pragma once

#include <cstdint>

#include "common/pixel_bytes.h"

namespace vantorine {

// One captured picture on its way from the capture side to the encoder: packed BGRA (4 bytes a
// pixel, blue first, rows packed) or packed NV12 (luma plane, then interleaved chroma). The
// pixels are shared and never change, so handing a frame on copies a reference, not pixels.
struct SourceFrame {
  enum class Kind : std::uint8_t { Bgra, Nv12 };
  Kind kind = Kind::Bgra;
  PixelBuffer bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace vantorine
