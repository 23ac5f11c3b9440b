/*
 * Checks that Result holds a value read with * after ok(), or an error text from make_error, that
 * a default Status is ok, and that encoder GPU words round-trip.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include "contracts/desktop_backend.h"

namespace vantorine {
namespace {

TEST(Result, CarriesValueOrText) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = make_error("系统随机数不可用");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error_text(), "系统随机数不可用");
  Status done;
  EXPECT_TRUE(done.ok());
}

TEST(EncoderGpu, WordsRoundTripAndUnknownWordsAreRefused) {
  for (EncoderGpu gpu : {EncoderGpu::Auto, EncoderGpu::Nvidia, EncoderGpu::Intel}) {
    EXPECT_EQ(encoder_gpu_from_word(encoder_gpu_word(gpu)), gpu);
  }
  EXPECT_EQ(encoder_gpu_label(EncoderGpu::Auto), "自动 · NVIDIA 优先");
  // Word matching is exact: a capitalised word and the empty string both give no value.
  EXPECT_FALSE(encoder_gpu_from_word("Auto").has_value());
  EXPECT_FALSE(encoder_gpu_from_word("").has_value());
}

}  // namespace
}  // namespace vantorine
