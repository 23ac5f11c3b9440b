#pragma once

#include <cstdint>
#include <vector>

namespace vantorine {

// Nearest-neighbour scaling of a packed BGRA picture: target pixel (x, y) is source pixel
// (x * source_width / target_width, y * source_height / target_height), integer divisions.
// `source` must hold source_width x source_height pixels; `target` is resized to fit.
void scale_nearest(const std::uint8_t* source, std::uint32_t source_width,
                   std::uint32_t source_height, std::uint32_t target_width,
                   std::uint32_t target_height, std::vector<std::uint8_t>& target);

std::vector<std::uint8_t> scale_nearest(const std::vector<std::uint8_t>& source,
                                        std::uint32_t source_width, std::uint32_t source_height,
                                        std::uint32_t target_width, std::uint32_t target_height);

}  // namespace vantorine
