#pragma once

// The row-pair kernels behind convert_bgra_to_nv12, one per instruction set. Each converts one
// pair of BGRA rows into two luma rows and one interleaved chroma row; all give the same bytes.

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTORINE_HAVE_X86_NV12_KERNELS 1
#endif

namespace vantorine::nv12_rows {

using RowPairFn = void (*)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
                           std::uint8_t* y_bottom, std::uint8_t* uv, std::uint32_t width);

// Columns [from, width) one 2x2 block at a time; the vector kernels finish their rows with it.
void scalar_from(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
                 std::uint8_t* y_bottom, std::uint8_t* uv, std::uint32_t from, std::uint32_t width);

#ifdef VANTORINE_HAVE_X86_NV12_KERNELS
// 32 pixels of each row per step.
void avx2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
          std::uint8_t* y_bottom, std::uint8_t* uv, std::uint32_t width);
// 64 pixels of each row per step, the last columns in one masked step; needs AVX-512F, BW and
// VNNI.
void avx512(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
            std::uint8_t* y_bottom, std::uint8_t* uv, std::uint32_t width);
#endif

}  // namespace vantorine::nv12_rows
