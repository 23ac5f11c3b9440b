#include "hevc_engine/bgra_to_nv12.h"

#include "hevc_engine/row_pool.h"
#include "platform/doubles/fake_threads.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace vantorine {
namespace {

using Pixel = std::array<std::uint8_t, 3>;  // red, green, blue

struct Converted {
  std::vector<std::uint8_t> y;  // 4 values, row by row
  std::array<std::uint8_t, 2> uv;
};

using ConvertFn = void (*)(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint8_t*,
                           std::size_t);

// Converts one 2x2 block given as four RGB pixels (top left, top right, bottom left, bottom
// right) with the chosen version.
Converted convert_block(ConvertFn convert, const std::array<Pixel, 4>& block) {
  std::vector<std::uint8_t> bgra;
  for (const Pixel& p : block) bgra.insert(bgra.end(), {p[2], p[1], p[0], 0x7F});
  std::vector<std::uint8_t> nv12(6);
  convert(bgra.data(), 2, 2, nv12.data(), 2);
  return {{nv12[0], nv12[1], nv12[2], nv12[3]}, {nv12[4], nv12[5]}};
}

std::vector<ConvertFn> versions() {
  std::vector<ConvertFn> fns = {convert_bgra_to_nv12_scalar, convert_bgra_to_nv12};
  if (bgra_to_nv12_avx2_available()) fns.push_back(convert_bgra_to_nv12_avx2);
  if (bgra_to_nv12_avx512_available()) fns.push_back(convert_bgra_to_nv12_avx512);
  return fns;
}

TEST(BgraToNv12, GoldenColours) {
  struct Case {
    const char* name;
    Pixel colour;
    std::uint8_t y, u, v;
  };
  const Case cases[] = {
      {"white", {255, 255, 255}, 235, 128, 128},
      {"black", {0, 0, 0}, 16, 128, 128},
      {"red", {255, 0, 0}, 63, 103, 240},
      // Cr with the BT.709 weights: green (-102) gives 27, blue (-10) gives 119. The U of green
      // shows the truncation toward zero (-87.16 becomes -87, so 41 and not 40).
      {"green", {0, 255, 0}, 172, 41, 27},
      {"blue", {0, 0, 255}, 32, 240, 119},
  };
  for (ConvertFn convert : versions()) {
    for (const Case& c : cases) {
      const Converted out = convert_block(convert, {c.colour, c.colour, c.colour, c.colour});
      EXPECT_EQ(out.y, std::vector<std::uint8_t>(4, c.y)) << c.name;
      EXPECT_EQ(out.uv[0], c.u) << c.name;
      EXPECT_EQ(out.uv[1], c.v) << c.name;
    }
  }
}

TEST(BgraToNv12, BlockAveragesTheTruncatedPixelValues) {
  // red, red / blue, black: cb -25 -25 +114 +0 = 64 -> 144; cr 112 +112 -9 +0 = 215 -> 181.
  for (ConvertFn convert : versions()) {
    const Converted out = convert_block(
        convert, {Pixel{255, 0, 0}, Pixel{255, 0, 0}, Pixel{0, 0, 255}, Pixel{0, 0, 0}});
    EXPECT_EQ(out.y, (std::vector<std::uint8_t>{63, 63, 32, 16}));
    EXPECT_EQ(out.uv[0], 144);
    EXPECT_EQ(out.uv[1], 181);
  }
}

TEST(BgraToNv12, VersionsGiveIdenticalBytesAndKeepThePitchPadding) {
  std::mt19937 random(7);
  // One pool whose helpers all start, one whose first helper the thread starter refuses, and
  // one that could start none and converts on the caller alone.
  platform::FakeThreadStarter threads;
  RowPool pool_of_four(threads, 3, "nv12-rows");
  threads.refuse_next(1);
  RowPool pool_of_three(threads, 3, "nv12-rows");
  threads.refuse_next(3);
  RowPool caller_alone(threads, 3, "nv12-rows");
  ASSERT_EQ(pool_of_four.parts(), 4u);
  ASSERT_EQ(pool_of_three.parts(), 3u);
  ASSERT_EQ(caller_alone.parts(), 1u);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{2, 2},    {30, 4},  {32, 2}, {34, 6},
                                                           {64, 2},   {66, 10}, {96, 8}, {130, 4},
                                                           {1920, 4}, {1366, 8}};
  for (auto [width, height] : sizes) {
    std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
    for (auto& byte : bgra) byte = static_cast<std::uint8_t>(random());
    // Extremes in the first block, where the chroma clamp and the 16-bit ranges are reached.
    for (std::size_t i = 0; i < 8 && i < bgra.size(); ++i) bgra[i] = (i % 4 == 0) ? 0 : 255;
    const std::size_t pitch = width + 13;
    const std::size_t size = pitch * height * 3 / 2;
    std::vector<std::uint8_t> scalar(size, 0xEE);
    convert_bgra_to_nv12_scalar(bgra.data(), width, height, scalar.data(), pitch);
    for (std::size_t row = 0; row < height * 3 / 2; ++row) {
      for (std::size_t col = width; col < pitch; ++col) {
        ASSERT_EQ(scalar[row * pitch + col], 0xEE) << "padding written at row " << row;
      }
    }
    for (ConvertFn convert : versions()) {
      std::vector<std::uint8_t> out(size, 0xEE);
      convert(bgra.data(), width, height, out.data(), pitch);
      EXPECT_EQ(out, scalar) << width << "x" << height;
    }
    for (RowPool* pool : {&pool_of_four, &pool_of_three, &caller_alone}) {
      for (int round = 0; round < 3; ++round) {
        std::vector<std::uint8_t> out(size, 0xEE);
        convert_bgra_to_nv12(bgra.data(), width, height, out.data(), pitch, *pool);
        EXPECT_EQ(out, scalar) << width << "x" << height << " in " << pool->parts() << " parts";
      }
    }
  }
}

TEST(BgraToNv12, EveryColourValueAgreesWithTheFormula) {
  // Each pixel of a 512x2 frame steps one channel through all 256 values; luma per pixel and
  // chroma per block are checked against the formula written out here.
  for (int channel = 0; channel < 3; ++channel) {
    std::vector<std::uint8_t> bgra(512 * 2 * 4, 0);
    for (int x = 0; x < 512; ++x) {
      for (int row = 0; row < 2; ++row) {
        std::uint8_t* p = &bgra[(row * 512 + x) * 4];
        p[0] = 40;
        p[1] = 90;
        p[2] = 200;
        p[channel] = static_cast<std::uint8_t>(x / 2 + (x % 2) * 128);
      }
    }
    for (ConvertFn convert : versions()) {
      std::vector<std::uint8_t> out(512 * 3);
      convert(bgra.data(), 512, 2, out.data(), 512);
      for (int x = 0; x < 512; x += 2) {
        int cb = 0, cr = 0;
        for (int dx = 0; dx < 2; ++dx) {
          const std::uint8_t* p = &bgra[(x + dx) * 4];
          const int b = p[0], g = p[1], r = p[2];
          const int y = ((47 * r + 157 * g + 16 * b + 128) >> 8) + 16;
          ASSERT_EQ(out[x + dx], y);
          ASSERT_EQ(out[512 + x + dx], y);
          cb += 2 * ((114 * b - 88 * g - 26 * r + 128) / 256);
          cr += 2 * ((112 * r - 102 * g - 10 * b + 128) / 256);
        }
        ASSERT_EQ(out[1024 + x], std::clamp((cb + 512) >> 2, 16, 240));
        ASSERT_EQ(out[1024 + x + 1], std::clamp((cr + 512) >> 2, 16, 240));
      }
    }
  }
}

}  // namespace
}  // namespace vantorine
