/*
 * Walks the top-level boxes of a video packet in order. Each expected type must sit at the current
 * offset with a 32-bit big-endian size that fits the remaining bytes, and the walk must end
 * exactly at the last byte.
 */
#include "server/media/fmp4_box_walk.h"

#include <array>
#include <cstring>
#include <string_view>

namespace vantorine {

Status check_fmp4_boxes(std::span<const std::uint8_t> media, bool reset) {
  static constexpr std::array<std::string_view, 4> kResetBoxes{"ftyp", "moov", "moof", "mdat"};
  const std::span<const std::string_view> expected =
      reset ? std::span<const std::string_view>(kResetBoxes)
            : std::span<const std::string_view>(kResetBoxes).subspan(2);

  std::size_t at = 0;
  for (const std::string_view type : expected) {
    // Each size is checked against remaining before it is added, so at never passes media.size()
    // and this subtraction cannot wrap. Example: with 100 bytes and an ftyp of size 24, moov has
    // 76 bytes left.
    const std::size_t remaining = media.size() - at;
    if (remaining < 8) return make_error("HEVC MP4 分片结构无效");
    const std::uint8_t* box = media.data() + at;
    if (std::memcmp(box + 4, type.data(), 4) != 0) return make_error("HEVC MP4 分片结构无效");
    const std::uint32_t size = (std::uint32_t{box[0]} << 24) | (std::uint32_t{box[1]} << 16) |
                               (std::uint32_t{box[2]} << 8) | std::uint32_t{box[3]};
    // An empty body, the 64-bit form (size 1) and "to the end" (size 0) are all refused here.
    if (size < 9 || size > remaining) return make_error("HEVC MP4 box 大小无效");
    at += size;
  }
  if (at != media.size()) return make_error("HEVC 分片存在多余数据");
  return {};
}

}  // namespace vantorine
