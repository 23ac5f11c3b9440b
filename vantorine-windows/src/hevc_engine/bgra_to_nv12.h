#pragma once

#include <cstddef>
#include <cstdint>

namespace vantorine {

class RowPool;

// BGRA (4 bytes per pixel: blue, green, red, alpha; rows packed) to NV12 in limited range:
// luma Y = ((47 R + 157 G + 16 B + 128) >> 8) + 16 per pixel; for each 2x2 block, every pixel's
// cb = (114 B - 88 G - 26 R + 128) / 256 and cr = (112 R - 102 G - 10 B + 128) / 256 (BT.709,
// divided with truncation toward zero), then U = (cb1 + cb2 + cb3 + cb4 + 512) >> 2 and V the
// same, each clamped to 16..240. Alpha is ignored.
//
// `width` and `height` are even. `nv12` receives the luma rows 0..height-1 and the interleaved
// chroma rows height..height+height/2-1, each `pitch` bytes apart (pitch >= width); the bytes
// between a row's end and the next row are left untouched.
//
// Picks the widest vector version the processor has (AVX-512 with VNNI, then AVX2); every version
// gives the same bytes.
void convert_bgra_to_nv12(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                          std::uint8_t* nv12, std::size_t pitch);

// The same, with the row pairs split among the pool's threads; the bytes are the same.
void convert_bgra_to_nv12(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                          std::uint8_t* nv12, std::size_t pitch, RowPool& pool);

// Each version by name, for tests and benchmarks.
void convert_bgra_to_nv12_scalar(const std::uint8_t* bgra, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t* nv12, std::size_t pitch);
bool bgra_to_nv12_avx2_available();
// Only when bgra_to_nv12_avx2_available().
void convert_bgra_to_nv12_avx2(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                               std::uint8_t* nv12, std::size_t pitch);
bool bgra_to_nv12_avx512_available();
// Only when bgra_to_nv12_avx512_available().
void convert_bgra_to_nv12_avx512(const std::uint8_t* bgra, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t* nv12, std::size_t pitch);

}  // namespace vantorine
