#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/pixel_bytes.h"

namespace vantorine {

// One picture for the encoder: packed BGRA (4 bytes a pixel, blue first, rows packed) or packed
// NV12 (luma plane, then interleaved chroma). The pixels are shared and never change.
struct EncoderFrame {
  enum class Kind : std::uint8_t { Bgra, Nv12 };
  Kind kind = Kind::Bgra;
  std::shared_ptr<const PixelBytes> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Where the encoder thread takes its frames: the latest captured picture at the encoder's size,
// or nothing when there is none. Called on the encoder thread only.
using EncoderFrameSource = std::function<std::optional<EncoderFrame>()>;

}  // namespace vantorine
