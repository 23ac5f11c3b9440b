#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"

namespace vantorine {

inline constexpr std::size_t kCrvtSegmentSize = 16;

// Baseline JPEG from packed BGRA pixels through libjpeg-turbo: standard Huffman tables (no
// optimisation), 4:2:0 chroma below quality 90 and 4:4:4 from 90. The "CRVT" comment segment
// with `captured_unix_ms` follows the start-of-image marker directly:
//   FF FE 00 0E 'C' 'R' 'V' 'T' <8 bytes big-endian milliseconds>.
// Errors are the encoder's own message.
Result<std::vector<std::uint8_t>> encode_bgra_jpeg(const std::uint8_t* bgra, std::uint32_t width,
                                                   std::uint32_t height, std::uint8_t quality,
                                                   std::uint64_t captured_unix_ms);

// Rewrites the milliseconds of the "CRVT" segment of a picture made by `encode_bgra_jpeg`.
void stamp_jpeg_capture_time(std::vector<std::uint8_t>& picture, std::uint64_t captured_unix_ms);

}  // namespace vantorine
