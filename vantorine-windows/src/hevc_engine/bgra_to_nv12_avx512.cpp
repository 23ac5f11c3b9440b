#include "hevc_engine/bgra_to_nv12_rows.h"

#ifdef VANTORINE_HAVE_X86_NV12_KERNELS

#include <immintrin.h>

// GCC 12's 512-bit permute and broadcast start from a deliberately undefined register and then
// warn that it may be used uninitialized; every lane of it is overwritten.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The byte dot product of VNNI gives each pixel's whole weighted sum, offset included, in one
// instruction, where AVX2 needs a multiply-add of bytes, one of words and an add.
#define VANTORINE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vnni")))

namespace vantorine::nv12_rows {
namespace {

// A 64-pixel step: four vectors of 16 pixels for each of the two rows.
struct Rows {
  __m512i top[4];
  __m512i bottom[4];
};

// Luma of 16 pixels as 32-bit lanes holding Y << 8: green copied over alpha and weighted
// 100 + 57 (157 does not fit a signed byte weight), the rounding 128 and the offset 16 x 256
// as the starting sum. At most 56,228 + 4,224, so Y sits in the second byte of its lane.
VANTORINE_AVX512 inline __m512i luma_sums(__m512i pixels) {
  const __m512i green_over_alpha =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13));
  const __m512i weights = _mm512_set1_epi32(static_cast<int>(0x392F6410));  // 16, 100, 47, 57
  return _mm512_dpbusd_epi32(_mm512_set1_epi32(128 + 16 * 256),
                             _mm512_shuffle_epi8(pixels, green_over_alpha), weights);
}

// 64 luma bytes in pixel order from the four vectors of one row. After the two in-lane packs,
// 128-bit lane k holds the four-byte groups k, k+4, k+8 and k+12; `order` puts group i back at
// position i.
VANTORINE_AVX512 inline __m512i luma_row(const __m512i (&pixels)[4], __m512i order) {
  const __m512i first = _mm512_packus_epi32(luma_sums(pixels[0]), luma_sums(pixels[1]));
  const __m512i second = _mm512_packus_epi32(luma_sums(pixels[2]), luma_sums(pixels[3]));
  const __m512i bytes =
      _mm512_packus_epi16(_mm512_srli_epi16(first, 8), _mm512_srli_epi16(second, 8));
  return _mm512_permutexvar_epi32(order, bytes);
}

// (sum + 128) / 256 truncated toward zero, from t = sum + 128: a negative t gets 255 added
// before the arithmetic shift, which turns its rounding down into rounding toward zero.
VANTORINE_AVX512 inline __m512i divide_256(__m512i t) {
  const __mmask32 negative = _mm512_movepi16_mask(t);
  return _mm512_srai_epi16(_mm512_mask_add_epi16(t, negative, t, _mm512_set1_epi16(255)), 8);
}

// Per-pixel chroma quotients of 32 pixels (`low` pixels 0-15, `high` 16-31) in 16-bit lanes,
// 128-bit lane k holding pixels 4k..4k+3 of `low`, then 4k..4k+3 of `high`. The sums reach at
// most +-29,198 with the rounding 128, so the signed pack never saturates.
VANTORINE_AVX512 inline __m512i chroma_quotients(__m512i low, __m512i high, __m512i weights) {
  const __m512i rounding = _mm512_set1_epi32(128);
  return divide_256(_mm512_packs_epi32(_mm512_dpbusd_epi32(rounding, low, weights),
                                       _mm512_dpbusd_epi32(rounding, high, weights)));
}

// The interleaved U and V bytes of the 32 blocks of a step, in block order.
VANTORINE_AVX512 inline __m512i chroma_row(const Rows& rows, __m512i order) {
  // Byte order of a pixel: blue, green, red, alpha.
  const __m512i cb_weights = _mm512_set1_epi32(static_cast<int>(0x00E6A872));  // 114, -88, -26, 0
  const __m512i cr_weights = _mm512_set1_epi32(static_cast<int>(0x00709AF6));  // -10, -102, 112, 0
  const __m512i ones = _mm512_set1_epi16(1);
  const __m512i offset = _mm512_set1_epi16(512);
  __m512i block_sums[2];  // cb, cr
  const __m512i* weights[2] = {&cb_weights, &cr_weights};
  for (int channel = 0; channel < 2; ++channel) {
    const __m512i w = *weights[channel];
    // Row to row, then horizontal neighbours (a multiply-add by one), which completes each
    // 2x2 block in the lane order of the luma packs.
    const __m512i first = _mm512_add_epi16(chroma_quotients(rows.top[0], rows.top[1], w),
                                           chroma_quotients(rows.bottom[0], rows.bottom[1], w));
    const __m512i second = _mm512_add_epi16(chroma_quotients(rows.top[2], rows.top[3], w),
                                            chroma_quotients(rows.bottom[2], rows.bottom[3], w));
    const __m512i sums =
        _mm512_packs_epi32(_mm512_madd_epi16(first, ones), _mm512_madd_epi16(second, ones));
    // Four quotients of at least -113 each: the value is 15..242, so it fits a byte.
    block_sums[channel] = _mm512_srai_epi16(_mm512_add_epi16(sums, offset), 2);
  }
  const __m512i pairs = _mm512_or_si512(block_sums[0], _mm512_slli_epi16(block_sums[1], 8));
  const __m512i clamped = _mm512_min_epu8(_mm512_max_epu8(pairs, _mm512_set1_epi8(16)),
                                          _mm512_set1_epi8(static_cast<char>(240)));
  return _mm512_permutexvar_epi32(order, clamped);
}

VANTORINE_AVX512 inline __m512i order_of_groups() {
  return _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
}

}  // namespace

VANTORINE_AVX512 void avx512(const std::uint8_t* top, const std::uint8_t* bottom,
                             std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* uv,
                             std::uint32_t width) {
  const __m512i order = order_of_groups();
  Rows rows;
  std::uint32_t x = 0;
  for (; x + 64 <= width; x += 64) {
    for (int i = 0; i < 4; ++i) {
      rows.top[i] = _mm512_loadu_si512(top + (std::size_t{x} + 16 * i) * 4);
      rows.bottom[i] = _mm512_loadu_si512(bottom + (std::size_t{x} + 16 * i) * 4);
    }
    _mm512_storeu_si512(y_top + x, luma_row(rows.top, order));
    _mm512_storeu_si512(y_bottom + x, luma_row(rows.bottom, order));
    _mm512_storeu_si512(uv + x, chroma_row(rows, order));
  }
  if (x == width) return;
  // The last columns (fewer than 64, an even number) as one masked step: pixels past the end
  // are read as zeros and their results never written.
  const std::uint32_t left = width - x;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t first = 16 * static_cast<std::uint32_t>(i);
    const std::uint32_t count = left > first ? (left - first < 16 ? left - first : 16) : 0;
    const auto mask = static_cast<__mmask16>((1u << count) - 1);
    rows.top[i] = _mm512_maskz_loadu_epi32(mask, top + (std::size_t{x} + first) * 4);
    rows.bottom[i] = _mm512_maskz_loadu_epi32(mask, bottom + (std::size_t{x} + first) * 4);
  }
  const __mmask64 bytes = (__mmask64{1} << left) - 1;
  _mm512_mask_storeu_epi8(y_top + x, bytes, luma_row(rows.top, order));
  _mm512_mask_storeu_epi8(y_bottom + x, bytes, luma_row(rows.bottom, order));
  _mm512_mask_storeu_epi8(uv + x, bytes, chroma_row(rows, order));
}

}  // namespace vantorine::nv12_rows

#undef VANTORINE_AVX512

#endif  // VANTORINE_HAVE_X86_NV12_KERNELS
