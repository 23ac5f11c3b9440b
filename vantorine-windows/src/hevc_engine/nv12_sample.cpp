/*
 * Fills one encoder input sample from a captured frame. The frame's size is checked, a buffer is
 * taken from the transform, and pixels are copied (NV12) or converted (BGRA) into it at the
 * buffer's pitch. Finally the sample is stamped with its slot time and duration.
 */
#include "hevc_engine/nv12_sample.h"

#include <cstring>

#include "hevc_engine/bgra_to_nv12.h"

namespace vantorine {

Result<std::unique_ptr<platform::InputSample>> build_nv12_sample(
    platform::EncoderTransform& transform, const SourceFrame& frame, std::uint64_t frame_slot,
    std::uint32_t fps, RowPool& pool) {
  const std::uint32_t w = frame.width;
  const std::uint32_t h = frame.height;
  const std::size_t length = frame.bytes ? frame.bytes->size() : 0;
  const bool nv12 = frame.kind == SourceFrame::Kind::Nv12;
  // NV12 is a full luma plane followed by a half-height interleaved chroma plane, so 1280x720
  // needs 1,382,400 bytes. Odd dimensions are refused because chroma covers two-by-two blocks.
  if (nv12 && (w % 2 != 0 || h % 2 != 0 || length != std::size_t{w} * h * 3 / 2)) {
    return make_error("NV12 packed frame size invalid");
  }

  auto created = transform.create_input_sample(w, h);
  if (!created) return make_error(platform::step_failure_text(created.error()));
  std::unique_ptr<platform::InputSample> sample = std::move(created.value());
  // Dropping the sample unlocks its buffer, so every refusal below leaves nothing locked.
  std::uint8_t* rows = sample->data();
  const std::size_t pitch = sample->pitch();

  if (nv12) {
    if (pitch < w) return make_error("NV12 destination pitch invalid");
    const std::uint8_t* source = frame.bytes->data();
    // Copies h + h / 2 rows of w bytes, e.g. 1080 rows for a 720-line picture. The source is
    // packed at stride w and the destination advances by pitch.
    for (std::uint32_t y = 0; y < h + h / 2; ++y) {
      std::memcpy(rows + pitch * y, source + std::size_t{w} * y, w);
    }
  } else {
    // BGRA has four bytes per pixel, so 1280x720 needs 3,686,400 bytes.
    if (w % 2 != 0 || h % 2 != 0 || rows == nullptr || pitch < w ||
        length != std::size_t{w} * h * 4) {
      return make_error("BGRA/NV12 缓冲区尺寸或步长无效");
    }
    convert_bgra_to_nv12(frame.bytes->data(), w, h, rows, pitch, pool);
  }

  const std::int64_t duration = sample_duration_for_fps(fps);
  // Start time is frame_slot times one duration: at 30 fps, slot 3 starts at 999,999.
  if (auto finished = sample->finish(static_cast<std::int64_t>(frame_slot) * duration, duration);
      !finished) {
    return make_error(platform::step_failure_text(finished.error()));
  }
  return sample;
}

}  // namespace vantorine
