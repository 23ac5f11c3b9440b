#include "hevc_engine/bgra_to_nv12.h"

#include <algorithm>

#include "hevc_engine/bgra_to_nv12_rows.h"
#include "hevc_engine/row_pool.h"

namespace vantorine {

namespace {

inline int luma(int r, int g, int b) {
  return ((47 * r + 157 * g + 16 * b + 128) >> 8) + 16;
}
// C++ integer division truncates toward zero, as the formula asks.
inline int chroma_b(int r, int g, int b) {
  return (114 * b - 88 * g - 26 * r + 128) / 256;
}
inline int chroma_r(int r, int g, int b) {
  return (112 * r - 102 * g - 10 * b + 128) / 256;
}
inline std::uint8_t chroma_byte(int sum) {
  return static_cast<std::uint8_t>(std::clamp((sum + 512) >> 2, 16, 240));
}

}  // namespace

void nv12_rows::scalar_from(const std::uint8_t* top, const std::uint8_t* bottom,
                            std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* uv,
                            std::uint32_t from, std::uint32_t width) {
  for (std::uint32_t x = from; x < width; x += 2) {
    int cb = 0;
    int cr = 0;
    const std::uint8_t* pixels[4] = {top + x * 4, top + x * 4 + 4, bottom + x * 4,
                                     bottom + x * 4 + 4};
    std::uint8_t* lumas[4] = {y_top + x, y_top + x + 1, y_bottom + x, y_bottom + x + 1};
    for (int i = 0; i < 4; ++i) {
      const int b = pixels[i][0];
      const int g = pixels[i][1];
      const int r = pixels[i][2];
      *lumas[i] = static_cast<std::uint8_t>(luma(r, g, b));
      cb += chroma_b(r, g, b);
      cr += chroma_r(r, g, b);
    }
    uv[x] = chroma_byte(cb);
    uv[x + 1] = chroma_byte(cr);
  }
}

namespace {

using nv12_rows::RowPairFn;

void row_pair_scalar_whole(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
                           std::uint8_t* y_bottom, std::uint8_t* uv, std::uint32_t width) {
  nv12_rows::scalar_from(top, bottom, y_top, y_bottom, uv, 0, width);
}

// Rows [first, last) of the frame, both even.
void convert_rows(RowPairFn row_pair, const std::uint8_t* bgra, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* nv12, std::size_t pitch, std::uint32_t first,
                  std::uint32_t last) {
  const std::size_t stride = std::size_t{width} * 4;
  std::uint8_t* chroma = nv12 + pitch * height;
  for (std::uint32_t y = first; y < last; y += 2) {
    const std::uint8_t* top = bgra + stride * y;
    row_pair(top, top + stride, nv12 + pitch * y, nv12 + pitch * (y + 1), chroma + pitch * (y / 2),
             width);
  }
}

void convert_with(RowPairFn row_pair, const std::uint8_t* bgra, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* nv12, std::size_t pitch) {
  convert_rows(row_pair, bgra, width, height, nv12, pitch, 0, height);
}

}  // namespace

void convert_bgra_to_nv12_scalar(const std::uint8_t* bgra, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t* nv12, std::size_t pitch) {
  convert_with(row_pair_scalar_whole, bgra, width, height, nv12, pitch);
}

bool bgra_to_nv12_avx2_available() {
#ifdef VANTORINE_HAVE_X86_NV12_KERNELS
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
#else
  return false;
#endif
}

bool bgra_to_nv12_avx512_available() {
#ifdef VANTORINE_HAVE_X86_NV12_KERNELS
  // The compiler's check includes the operating system saving the 512-bit registers.
  static const bool available = __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vnni");
  return available;
#else
  return false;
#endif
}

void convert_bgra_to_nv12_avx2(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                               std::uint8_t* nv12, std::size_t pitch) {
#ifdef VANTORINE_HAVE_X86_NV12_KERNELS
  convert_with(nv12_rows::avx2, bgra, width, height, nv12, pitch);
#else
  convert_bgra_to_nv12_scalar(bgra, width, height, nv12, pitch);
#endif
}

void convert_bgra_to_nv12_avx512(const std::uint8_t* bgra, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t* nv12, std::size_t pitch) {
#ifdef VANTORINE_HAVE_X86_NV12_KERNELS
  convert_with(nv12_rows::avx512, bgra, width, height, nv12, pitch);
#else
  convert_bgra_to_nv12_scalar(bgra, width, height, nv12, pitch);
#endif
}

namespace {

RowPairFn best_row_pair() {
#ifdef VANTORINE_HAVE_X86_NV12_KERNELS
  if (bgra_to_nv12_avx512_available()) return nv12_rows::avx512;
  if (bgra_to_nv12_avx2_available()) return nv12_rows::avx2;
#endif
  return row_pair_scalar_whole;
}

}  // namespace

void convert_bgra_to_nv12(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                          std::uint8_t* nv12, std::size_t pitch) {
  convert_with(best_row_pair(), bgra, width, height, nv12, pitch);
}

void convert_bgra_to_nv12(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                          std::uint8_t* nv12, std::size_t pitch, RowPool& pool) {
  struct Job {
    RowPairFn row_pair;
    const std::uint8_t* bgra;
    std::uint32_t width, height;
    std::uint8_t* nv12;
    std::size_t pitch;
    unsigned pieces;
  } job{best_row_pair(), bgra, width, height, nv12, pitch, pool.pieces()};
  pool.run(
      [](void* context, unsigned piece) {
        const Job& j = *static_cast<const Job*>(context);
        const std::uint32_t pairs = j.height / 2;
        const auto first = static_cast<std::uint32_t>(std::uint64_t{pairs} * piece / j.pieces);
        const auto last = static_cast<std::uint32_t>(std::uint64_t{pairs} * (piece + 1) / j.pieces);
        convert_rows(j.row_pair, j.bgra, j.width, j.height, j.nv12, j.pitch, first * 2, last * 2);
      },
      &job);
}

}  // namespace vantorine
