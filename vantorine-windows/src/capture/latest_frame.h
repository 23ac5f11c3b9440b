#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/guarded.h"
#include "common/pixel_bytes.h"

namespace vantorine {

// A JPEG picture of a frame's `bgra`, made for one width cap and quality. It stays with its
// frame, so that a frame the screen did not replace is not encoded again.
struct JpegPicture {
  std::vector<std::uint8_t> bytes;
  std::uint32_t jpeg_width = 0;
  std::uint8_t quality = 0;
};

// The newest converted frame. `width`/`height` are those of the BGRA picture (the captured
// size); `captured_unix_ms` is the wall-clock time up to which the picture is known to show the
// screen (its capture, or the capture thread's latest word that nothing changed since), stamped
// into JPEG pictures.
struct LatestFrame {
  PixelBuffer bgra;
  PixelBuffer nv12;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t nv12_width = 0;
  std::uint32_t nv12_height = 0;
  std::int64_t captured_unix_ms = 0;
  // The picture made of `bgra`; dropped whenever `bgra` is replaced.
  std::shared_ptr<const JpegPicture> jpeg;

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
