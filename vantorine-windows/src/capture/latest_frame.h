#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/guarded.h"
#include "common/pixel_bytes.h"

namespace vantorine {

// The newest converted frame. `width`/`height` are those of the BGRA picture (the captured
// size); `captured_unix_ms` is the wall-clock time of its capture, stamped into JPEG pictures.
struct LatestFrame {
  PixelBuffer bgra;
  PixelBuffer nv12;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t nv12_width = 0;
  std::uint32_t nv12_height = 0;
  std::int64_t captured_unix_ms = 0;

  bool held() const { return has_pixels(bgra) || has_pixels(nv12); }
};

using SharedLatestFrame = std::shared_ptr<Guarded<LatestFrame>>;

}  // namespace vantorine
