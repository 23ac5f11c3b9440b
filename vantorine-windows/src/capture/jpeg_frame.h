#pragma once

#include <cstdint>
#include <vector>

#include "capture/capture_record.h"
#include "capture/jpeg_encoder.h"
#include "common/guarded.h"
#include "common/result.h"
#include "contracts/desktop_services.h"

namespace vantorine {

// Turns packed BGRA pixels into a stamped JPEG picture (`encode_bgra_jpeg`'s signature).
using JpegEncoder = Result<std::vector<std::uint8_t>> (*)(const std::uint8_t* bgra,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint8_t quality,
                                                          std::uint64_t captured_unix_ms);

// The "frame" reply: the latest captured picture as a JPEG scaled to the width cap, stamped with
// its capture time. Empty (no error) while there is no picture to give; the capture's error
// when a dead capture could not be restarted. Takes the capture mutex itself and encodes after
// releasing it. A frame that was encoded before (the screen has not changed since) answers with
// the same bytes, without encoding again.
Result<std::vector<std::uint8_t>> encode_jpeg_frame(Guarded<CaptureRecord>& capture,
                                                    const DesktopServices& services,
                                                    JpegEncoder encoder = encode_bgra_jpeg);

// The JPEG size for a `width` x `height` picture under `jpeg_width` (not rounded to even).
struct JpegSize {
  std::uint32_t width;
  std::uint32_t height;
};
JpegSize jpeg_picture_size(std::uint32_t jpeg_width, std::uint32_t width, std::uint32_t height);

}  // namespace vantorine
