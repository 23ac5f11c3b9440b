#include "hevc_engine/bgra_to_nv12.h"

#include <algorithm>

#include "hevc_engine/row_pool.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTORINE_HAVE_AVX2_PATH 1
#include <immintrin.h>
#endif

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

// Columns [from, width) of one pair of rows, one 2x2 block at a time.
void row_pair_scalar(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
                     std::uint8_t* y_bottom, std::uint8_t* uv, std::uint32_t from,
                     std::uint32_t width) {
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

using RowPairFn = void (*)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
                           std::uint8_t* y_bottom, std::uint8_t* uv, std::uint32_t width);

void row_pair_scalar_whole(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
                           std::uint8_t* y_bottom, std::uint8_t* uv, std::uint32_t width) {
  row_pair_scalar(top, bottom, y_top, y_bottom, uv, 0, width);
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

#ifdef VANTORINE_HAVE_AVX2_PATH

#define VANTORINE_AVX2 __attribute__((target("avx2")))

// One value per pixel for 16 pixels (`low` pixels 0-7, `high` 8-15): each pixel's four bytes
// are multiplied by the four signed byte coefficients and summed in 16-bit lanes. The 16 sums
// come out in the order the in-lane pairwise add leaves them: pixels 0-3, 8-11 in the low half,
// 4-7, 12-15 in the high half. The caller's coefficients keep each pair of products within
// signed 16 bits, so the saturating multiply-add never saturates; the final add wraps.
VANTORINE_AVX2 inline __m256i weighted_sums(__m256i low, __m256i high, __m256i coefficients) {
  const __m256i ones = _mm256_set1_epi16(1);
  return _mm256_packs_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(low, coefficients), ones),
                            _mm256_madd_epi16(_mm256_maddubs_epi16(high, coefficients), ones));
}
VANTORINE_AVX2 inline __m256i weighted_sums_unsigned(__m256i low, __m256i high,
                                                     __m256i coefficients) {
  const __m256i ones = _mm256_set1_epi16(1);
  return _mm256_packus_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(low, coefficients), ones),
                             _mm256_madd_epi16(_mm256_maddubs_epi16(high, coefficients), ones));
}

// Luma of 16 pixels. 157 G does not fit a signed byte coefficient, so green is copied over alpha
// and weighted 100 + 57; (16 B + 100 G) and (47 R + 57 G) each stay below 32,768, and the whole
// sum, at most 56,228, is read as an unsigned 16-bit lane.
VANTORINE_AVX2 inline __m256i luma16(__m256i low, __m256i high) {
  const __m256i green_over_alpha =
      _mm256_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13, 0, 1, 2, 1, 4, 5, 6, 5,
                       8, 9, 10, 9, 12, 13, 14, 13);
  const __m256i weights = _mm256_set1_epi32(static_cast<int>(0x392F6410));  // 16, 100, 47, 57
  const __m256i sum = weighted_sums_unsigned(_mm256_shuffle_epi8(low, green_over_alpha),
                                             _mm256_shuffle_epi8(high, green_over_alpha), weights);
  return _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8),
                          _mm256_set1_epi16(16));
}

// (sum + 128) / 256 with truncation toward zero, as sign(s) x (|s| >> 8); the chroma sums stay
// within -29,070..29,198.
VANTORINE_AVX2 inline __m256i divide_256(__m256i sum) {
  sum = _mm256_add_epi16(sum, _mm256_set1_epi16(128));
  return _mm256_sign_epi16(_mm256_srli_epi16(_mm256_abs_epi16(sum), 8), sum);
}

VANTORINE_AVX2 inline __m256i chroma_bytes16(__m256i sums) {
  const __m256i value = _mm256_srai_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(512)), 2);
  return _mm256_min_epi16(_mm256_max_epi16(value, _mm256_set1_epi16(16)), _mm256_set1_epi16(240));
}

struct ChromaSums {
  __m256i cb, cr;
};

// Per-pixel cb and cr of the same 16 pixels of two rows, added row to row.
VANTORINE_AVX2 inline ChromaSums chroma16(__m256i top_low, __m256i top_high, __m256i bottom_low,
                                          __m256i bottom_high) {
  // Byte order of a pixel: blue, green, red, alpha.
  const __m256i cb_weights = _mm256_set1_epi32(static_cast<int>(0x00E6A872));  // 114, -88, -26, 0
  const __m256i cr_weights = _mm256_set1_epi32(static_cast<int>(0x00709AF6));  // -10, -102, 112, 0
  ChromaSums sums;
  sums.cb = _mm256_add_epi16(divide_256(weighted_sums(top_low, top_high, cb_weights)),
                             divide_256(weighted_sums(bottom_low, bottom_high, cb_weights)));
  sums.cr = _mm256_add_epi16(divide_256(weighted_sums(top_low, top_high, cr_weights)),
                             divide_256(weighted_sums(bottom_low, bottom_high, cr_weights)));
  return sums;
}

VANTORINE_AVX2 inline __m256i load32(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

VANTORINE_AVX2 void row_pair_avx2(const std::uint8_t* top, const std::uint8_t* bottom,
                                  std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* uv,
                                  std::uint32_t width) {
  // Undoes the interleaving of the in-lane adds and packs: groups of four bytes come out in the
  // order 0, 2, 4, 6, 1, 3, 5, 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const std::uint8_t* t = top + std::size_t{x} * 4;
    const std::uint8_t* b = bottom + std::size_t{x} * 4;
    const __m256i t0 = load32(t), t1 = load32(t + 32), t2 = load32(t + 64), t3 = load32(t + 96);
    const __m256i b0 = load32(b), b1 = load32(b + 32), b2 = load32(b + 64), b3 = load32(b + 96);

    const __m256i yt = _mm256_packus_epi16(luma16(t0, t1), luma16(t2, t3));
    const __m256i yb = _mm256_packus_epi16(luma16(b0, b1), luma16(b2, b3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_top + x),
                        _mm256_permutevar8x32_epi32(yt, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_bottom + x),
                        _mm256_permutevar8x32_epi32(yb, order));

    const ChromaSums first = chroma16(t0, t1, b0, b1);
    const ChromaSums second = chroma16(t2, t3, b2, b3);
    // Adjacent lanes are horizontal neighbours, so the pairwise add completes each 2x2 block.
    const __m256i u = chroma_bytes16(_mm256_hadd_epi16(first.cb, second.cb));
    const __m256i v = chroma_bytes16(_mm256_hadd_epi16(first.cr, second.cr));
    const __m256i uv_pairs = _mm256_or_si256(u, _mm256_slli_epi16(v, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x),
                        _mm256_permutevar8x32_epi32(uv_pairs, order));
  }
  row_pair_scalar(top, bottom, y_top, y_bottom, uv, x, width);
}

#undef VANTORINE_AVX2

#endif  // VANTORINE_HAVE_AVX2_PATH

}  // namespace

void convert_bgra_to_nv12_scalar(const std::uint8_t* bgra, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t* nv12, std::size_t pitch) {
  convert_with(row_pair_scalar_whole, bgra, width, height, nv12, pitch);
}

bool bgra_to_nv12_avx2_available() {
#ifdef VANTORINE_HAVE_AVX2_PATH
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
#else
  return false;
#endif
}

void convert_bgra_to_nv12_avx2(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                               std::uint8_t* nv12, std::size_t pitch) {
#ifdef VANTORINE_HAVE_AVX2_PATH
  convert_with(row_pair_avx2, bgra, width, height, nv12, pitch);
#else
  convert_bgra_to_nv12_scalar(bgra, width, height, nv12, pitch);
#endif
}

namespace {

RowPairFn best_row_pair() {
#ifdef VANTORINE_HAVE_AVX2_PATH
  if (bgra_to_nv12_avx2_available()) return row_pair_avx2;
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
    unsigned parts;
  } job{best_row_pair(), bgra, width, height, nv12, pitch, pool.parts()};
  pool.run(
      [](void* context, unsigned part) {
        const Job& j = *static_cast<const Job*>(context);
        const std::uint32_t pairs = j.height / 2;
        const auto first = static_cast<std::uint32_t>(std::uint64_t{pairs} * part / j.parts);
        const auto last = static_cast<std::uint32_t>(std::uint64_t{pairs} * (part + 1) / j.parts);
        convert_rows(j.row_pair, j.bgra, j.width, j.height, j.nv12, j.pitch, first * 2, last * 2);
      },
      &job);
}

}  // namespace vantorine
