// The HEVC path's per-frame costs at 1920x1080: our BGRA to NV12 conversion next to libyuv's
// ARGBToNV12 on the same frame.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hevc_engine/bgra_to_nv12.h"
#include "hevc_engine/row_pool.h"
#include "platform/threads.h"

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// A desktop-like frame: flat areas, gradients and noise.
const std::vector<std::uint8_t>& test_frame() {
  static const std::vector<std::uint8_t> frame = [] {
    std::vector<std::uint8_t> bgra(std::size_t{kWidth} * kHeight * 4);
    std::mt19937 random(1);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* p = &bgra[(std::size_t{y} * kWidth + x) * 4];
        if (y < kHeight / 3) {
          p[0] = 240, p[1] = 240, p[2] = 240;
        } else if (y < 2 * kHeight / 3) {
          p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y),
          p[2] = static_cast<std::uint8_t>(x + y);
        } else {
          const auto r = random();
          p[0] = static_cast<std::uint8_t>(r), p[1] = static_cast<std::uint8_t>(r >> 8),
          p[2] = static_cast<std::uint8_t>(r >> 16);
        }
        p[3] = 255;
      }
    }
    return bgra;
  }();
  return frame;
}

void set_frame_counters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

void BM_Nv12_Ours(benchmark::State& state) {
  const auto& frame = test_frame();
  std::vector<std::uint8_t> nv12(std::size_t{kWidth} * kHeight * 3 / 2);
  for (auto _ : state) {
    vantorine::convert_bgra_to_nv12(frame.data(), kWidth, kHeight, nv12.data(), kWidth);
    benchmark::DoNotOptimize(nv12.data());
  }
  set_frame_counters(state);
}
BENCHMARK(BM_Nv12_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The encoder thread's setting: the caller and three helpers.
void BM_Nv12_OursPoolOf4(benchmark::State& state) {
  const auto& frame = test_frame();
  std::vector<std::uint8_t> nv12(std::size_t{kWidth} * kHeight * 3 / 2);
  vantorine::RowPool pool(vantorine::platform::system_threads(), 3, "nv12-rows");
  for (auto _ : state) {
    vantorine::convert_bgra_to_nv12(frame.data(), kWidth, kHeight, nv12.data(), kWidth, pool);
    benchmark::DoNotOptimize(nv12.data());
  }
  set_frame_counters(state);
}
BENCHMARK(BM_Nv12_OursPoolOf4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Nv12_OursScalar(benchmark::State& state) {
  const auto& frame = test_frame();
  std::vector<std::uint8_t> nv12(std::size_t{kWidth} * kHeight * 3 / 2);
  for (auto _ : state) {
    vantorine::convert_bgra_to_nv12_scalar(frame.data(), kWidth, kHeight, nv12.data(), kWidth);
    benchmark::DoNotOptimize(nv12.data());
  }
  set_frame_counters(state);
}
BENCHMARK(BM_Nv12_OursScalar)->Unit(benchmark::kMicrosecond);

void BM_Nv12_LibyuvARGBToNV12(benchmark::State& state) {
  const auto& frame = test_frame();
  std::vector<std::uint8_t> nv12(std::size_t{kWidth} * kHeight * 3 / 2);
  for (auto _ : state) {
    libyuv::ARGBToNV12(frame.data(), kWidth * 4, nv12.data(), kWidth,
                       nv12.data() + std::size_t{kWidth} * kHeight, kWidth, kWidth, kHeight);
    benchmark::DoNotOptimize(nv12.data());
  }
  set_frame_counters(state);
}
BENCHMARK(BM_Nv12_LibyuvARGBToNV12)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
