#pragma once

#include <cstdint>
#include <memory>

#include "common/result.h"
#include "contracts/source_frame.h"
#include "platform/encoder_transform.h"

namespace vantorine {

class RowPool;

// 100-nanosecond units per frame: 333,333 at 30 fps.
inline std::int64_t sample_duration_for_fps(std::uint32_t fps) {
  return 10'000'000 / fps;
}

// The encoder's input sample for one frame: an NV12 picture copied row by row at the buffer's
// pitch, or a BGRA picture converted to NV12 (split across `pool`), stamped with the time of
// `frame_slot` and one frame's duration.
// Errors: "NV12 packed frame size invalid", "NV12 destination pitch invalid",
// "BGRA/NV12 缓冲区尺寸或步长无效", and "{step}: {system error text}" of the buffer calls.
Result<std::unique_ptr<platform::InputSample>> build_nv12_sample(
    platform::EncoderTransform& transform, const SourceFrame& frame, std::uint64_t frame_slot,
    std::uint32_t fps, RowPool& pool);

}  // namespace vantorine
