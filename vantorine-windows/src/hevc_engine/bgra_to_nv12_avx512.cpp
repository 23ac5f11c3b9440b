#include "hevc_engine/bgra_to_nv12_rows.h"

#ifdef VANTORINE_HAVE_X86_NV12_KERNELS

#include <immintrin.h>

// GCC 12's 512-bit permute and broadcast start from a deliberately undefined register and then
// warn that it may be used uninitialized; every lane of it is overwritten.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The AVX2 kernel's arithmetic on twice the width. The in-lane packs now interleave four
// 128-bit lanes, and AVX-512 has neither a signed-sign nor a horizontal add, so those steps
// take masks and a multiply-add by one.
#define VANTORINE_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace vantorine::nv12_rows {
namespace {

// One sum per pixel for 32 pixels (`low` pixels 0-15, `high` 16-31) in 16-bit lanes; 128-bit
// lane k holds pixels 4k..4k+3 of `low`, then 4k..4k+3 of `high`. The coefficients keep each
// pair of products within signed 16 bits (see the AVX2 kernel).
VANTORINE_AVX512 inline __m512i weighted_sums(__m512i low, __m512i high, __m512i coefficients) {
  const __m512i ones = _mm512_set1_epi16(1);
  return _mm512_packs_epi32(_mm512_madd_epi16(_mm512_maddubs_epi16(low, coefficients), ones),
                            _mm512_madd_epi16(_mm512_maddubs_epi16(high, coefficients), ones));
}

// Luma of 32 pixels, green copied over alpha and weighted 100 + 57 as in the AVX2 kernel.
VANTORINE_AVX512 inline __m512i luma32(__m512i low, __m512i high) {
  const __m512i green_over_alpha =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13));
  const __m512i weights = _mm512_set1_epi32(static_cast<int>(0x392F6410));  // 16, 100, 47, 57
  const __m512i ones = _mm512_set1_epi16(1);
  const __m512i sum = _mm512_packus_epi32(
      _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_shuffle_epi8(low, green_over_alpha), weights),
                        ones),
      _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_shuffle_epi8(high, green_over_alpha), weights),
                        ones));
  return _mm512_srli_epi16(_mm512_add_epi16(sum, _mm512_set1_epi16(128 + 16 * 256)), 8);
}

// (sum + 128) / 256 with truncation toward zero: a negative t = sum + 128 gets 255 added before
// the arithmetic shift, which turns the shift's rounding down into rounding toward zero.
VANTORINE_AVX512 inline __m512i divide_256(__m512i sum) {
  const __m512i t = _mm512_add_epi16(sum, _mm512_set1_epi16(128));
  const __mmask32 negative = _mm512_movepi16_mask(t);
  return _mm512_srai_epi16(_mm512_mask_add_epi16(t, negative, t, _mm512_set1_epi16(255)), 8);
}

VANTORINE_AVX512 inline __m512i chroma_bytes32(__m512i sums) {
  const __m512i value = _mm512_srai_epi16(_mm512_add_epi16(sums, _mm512_set1_epi16(512)), 2);
  return _mm512_min_epi16(_mm512_max_epi16(value, _mm512_set1_epi16(16)), _mm512_set1_epi16(240));
}

struct ChromaSums {
  __m512i cb, cr;
};

// Per-pixel cb and cr of the same 32 pixels of two rows, added row to row.
VANTORINE_AVX512 inline ChromaSums chroma32(__m512i top_low, __m512i top_high, __m512i bottom_low,
                                            __m512i bottom_high) {
  const __m512i cb_weights = _mm512_set1_epi32(static_cast<int>(0x00E6A872));  // 114, -88, -26, 0
  const __m512i cr_weights = _mm512_set1_epi32(static_cast<int>(0x00709AF6));  // -10, -102, 112, 0
  ChromaSums sums;
  sums.cb = _mm512_add_epi16(divide_256(weighted_sums(top_low, top_high, cb_weights)),
                             divide_256(weighted_sums(bottom_low, bottom_high, cb_weights)));
  sums.cr = _mm512_add_epi16(divide_256(weighted_sums(top_low, top_high, cr_weights)),
                             divide_256(weighted_sums(bottom_low, bottom_high, cr_weights)));
  return sums;
}

// Horizontal neighbours summed (a multiply-add by one) and packed back to 16-bit lanes, in the
// lane order a horizontal add would leave: lane k holds 4 sums of `first`, then 4 of `second`.
VANTORINE_AVX512 inline __m512i pair_sums(__m512i first, __m512i second) {
  const __m512i ones = _mm512_set1_epi16(1);
  return _mm512_packs_epi32(_mm512_madd_epi16(first, ones), _mm512_madd_epi16(second, ones));
}

VANTORINE_AVX512 inline __m512i load64(const std::uint8_t* at) {
  return _mm512_loadu_si512(at);
}

}  // namespace

VANTORINE_AVX512 void avx512bw(const std::uint8_t* top, const std::uint8_t* bottom,
                               std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* uv,
                               std::uint32_t width) {
  // After two rounds of in-lane packing, 128-bit lane k holds the four-byte groups k, k+4, k+8
  // and k+12; this puts group i back at position i.
  const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  std::uint32_t x = 0;
  for (; x + 64 <= width; x += 64) {
    const std::uint8_t* t = top + std::size_t{x} * 4;
    const std::uint8_t* b = bottom + std::size_t{x} * 4;
    const __m512i t0 = load64(t), t1 = load64(t + 64), t2 = load64(t + 128), t3 = load64(t + 192);
    const __m512i b0 = load64(b), b1 = load64(b + 64), b2 = load64(b + 128), b3 = load64(b + 192);

    const __m512i yt = _mm512_packus_epi16(luma32(t0, t1), luma32(t2, t3));
    const __m512i yb = _mm512_packus_epi16(luma32(b0, b1), luma32(b2, b3));
    _mm512_storeu_si512(y_top + x, _mm512_permutexvar_epi32(order, yt));
    _mm512_storeu_si512(y_bottom + x, _mm512_permutexvar_epi32(order, yb));

    const ChromaSums first = chroma32(t0, t1, b0, b1);
    const ChromaSums second = chroma32(t2, t3, b2, b3);
    const __m512i u = chroma_bytes32(pair_sums(first.cb, second.cb));
    const __m512i v = chroma_bytes32(pair_sums(first.cr, second.cr));
    const __m512i uv_pairs = _mm512_or_si512(u, _mm512_slli_epi16(v, 8));
    _mm512_storeu_si512(uv + x, _mm512_permutexvar_epi32(order, uv_pairs));
  }
  scalar_from(top, bottom, y_top, y_bottom, uv, x, width);
}

}  // namespace vantorine::nv12_rows

#undef VANTORINE_AVX512

#endif  // VANTORINE_HAVE_X86_NV12_KERNELS
