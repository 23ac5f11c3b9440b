#pragma once

#include <cstdint>
#include <span>

#include "common/result.h"

namespace vantorine {

// Checks that `media` is exactly the top-level boxes a video packet carries: "ftyp", "moov",
// "moof", "mdat" after a reset, "moof", "mdat" otherwise. Boxes are not entered. Every size is
// compared with the bytes that remain before it is used, so nothing outside `media` is read.
// Texts: "HEVC MP4 分片结构无效" (a box missing or of another type), "HEVC MP4 box 大小无效"
// (a size below 9 or beyond the end), "HEVC 分片存在多余数据" (bytes after the last box).
Status check_fmp4_boxes(std::span<const std::uint8_t> media, bool reset);

}  // namespace vantorine
