#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// A copy of the newest frame taken under its lock. The pixels are shared, not copied, so the
// copy stays whole after the lock is released. Nothing when the lock is unusable.
inline std::optional<LatestFrame> latest_frame_snapshot(Guarded<LatestFrame>& latest) {
  auto locked = latest.lock();
  if (!locked) return std::nullopt;
  return *locked;
}

}  // namespace vantorine
