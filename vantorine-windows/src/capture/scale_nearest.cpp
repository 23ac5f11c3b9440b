/*
 * Scales packed BGRA pictures by nearest neighbour. It works out the source column of each target
 * column once per call in a per-thread table, then copies whole 4-byte pixels row by row.
 */
#include "capture/scale_nearest.h"

#include <cstring>

namespace vantorine {

void scale_nearest(const std::uint8_t* source, std::uint32_t source_width,
                   std::uint32_t source_height, std::uint32_t target_width,
                   std::uint32_t target_height, std::vector<std::uint8_t>& target) {
  // The target is sized before the zero check, so a zero width or height leaves it empty.
  target.resize(std::size_t{target_width} * target_height * 4);
  if (target_width == 0 || target_height == 0) return;
  // The source column of every target column is the same for each row: work it out once.
  thread_local std::vector<std::uint32_t> columns;
  columns.resize(target_width);
  for (std::uint32_t x = 0; x < target_width; ++x) {
    // The product is taken in 64 bits because 65,535 x 65,535 overflows 32. E.g. scaling 1920 to
    // 1280: x = 1 reads column 1 and x = 2 reads column 3; the largest index stays below
    // source_width.
    columns[x] = static_cast<std::uint32_t>(std::uint64_t{x} * source_width / target_width);
  }
  const auto* pixels = reinterpret_cast<const std::uint32_t*>(source);
  for (std::uint32_t y = 0; y < target_height; ++y) {
    const std::uint32_t source_row =
        static_cast<std::uint32_t>(std::uint64_t{y} * source_height / target_height);
    const std::uint32_t* row = nullptr;
    row = pixels + std::size_t{source_row} * source_width;
    std::uint8_t* out = target.data() + std::size_t{y} * target_width * 4;
    for (std::uint32_t x = 0; x < target_width; ++x) {
      std::memcpy(out + std::size_t{x} * 4, row + columns[x], 4);
    }
  }
}

std::vector<std::uint8_t> scale_nearest(const std::vector<std::uint8_t>& source,
                                        std::uint32_t source_width, std::uint32_t source_height,
                                        std::uint32_t target_width, std::uint32_t target_height) {
  std::vector<std::uint8_t> target;
  scale_nearest(source.data(), source_width, source_height, target_width, target_height, target);
  return target;
}

}  // namespace vantorine
