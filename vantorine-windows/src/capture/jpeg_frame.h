#pragma once

#include <cstdint>
#include <vector>

#include "capture/capture_record.h"
#include "common/guarded.h"
#include "common/result.h"
#include "contracts/desktop_services.h"

namespace vantorine {

// The "frame" reply: the latest captured picture as a JPEG scaled to the width cap, stamped with
// its capture time. Empty (no error) while there is no picture to give; the capture's error
// when a dead capture could not be restarted. Takes the capture mutex itself and encodes after
// releasing it.
Result<std::vector<std::uint8_t>> encode_jpeg_frame(Guarded<CaptureRecord>& capture,
                                                    const DesktopServices& services);

// The JPEG size for a `width` x `height` picture under `jpeg_width` (not rounded to even).
struct JpegSize {
  std::uint32_t width;
  std::uint32_t height;
};
JpegSize jpeg_picture_size(std::uint32_t jpeg_width, std::uint32_t width, std::uint32_t height);

}  // namespace vantorine
