#include "hevc_engine/bgra_to_nv12_rows.h"

#ifdef VANTORINE_HAVE_X86_NV12_KERNELS

#include <immintrin.h>

#define VANTORINE_AVX2 __attribute__((target("avx2")))

namespace vantorine::nv12_rows {
namespace {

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
// sum, at most 56,228, is read as an unsigned 16-bit lane. The offset 16 goes in before the
// shift as 16 x 256, which the lane still holds (56,228 + 128 + 4,096 < 65,536).
VANTORINE_AVX2 inline __m256i luma16(__m256i low, __m256i high) {
  const __m256i green_over_alpha =
      _mm256_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13, 0, 1, 2, 1, 4, 5, 6, 5,
                       8, 9, 10, 9, 12, 13, 14, 13);
  const __m256i weights = _mm256_set1_epi32(static_cast<int>(0x392F6410));  // 16, 100, 47, 57
  const __m256i sum = weighted_sums_unsigned(_mm256_shuffle_epi8(low, green_over_alpha),
                                             _mm256_shuffle_epi8(high, green_over_alpha), weights);
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128 + 16 * 256)), 8);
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

}  // namespace

VANTORINE_AVX2 void avx2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
                         std::uint8_t* y_bottom, std::uint8_t* uv, std::uint32_t width) {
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
  scalar_from(top, bottom, y_top, y_bottom, uv, x, width);
}

}  // namespace vantorine::nv12_rows

#undef VANTORINE_AVX2

#endif  // VANTORINE_HAVE_X86_NV12_KERNELS
