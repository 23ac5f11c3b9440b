// The HEVC path's per-frame costs at 1920x1080: our BGRA to NV12 conversion next to libyuv's
// ARGBToNV12 on the same frame, and the encoder thread (conversion, encoder transform, packet
// writing and queue, driven through the lifecycle) next to a bare libx265 encode of the same
// frames. Besides the time per frame, each encode benchmark reports the process CPU time per
// frame ("cpu_ms_per_frame"), which counts libx265's own worker threads for both.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>
#include <x265.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "hevc_engine/bgra_to_nv12.h"
#include "hevc_engine/encoder_lifecycle.h"
#include "hevc_engine/row_pool.h"
#include "native/system_services.h"
#include "platform/doubles/fake_clock.h"
#include "platform/encoder_transform.h"
#include "platform/environment.h"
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

// The AVX2 kernel alone, for processors without AVX-512BW.
void BM_Nv12_OursAvx2(benchmark::State& state) {
  if (!vantorine::bgra_to_nv12_avx2_available()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const auto& frame = test_frame();
  std::vector<std::uint8_t> nv12(std::size_t{kWidth} * kHeight * 3 / 2);
  for (auto _ : state) {
    vantorine::convert_bgra_to_nv12_avx2(frame.data(), kWidth, kHeight, nv12.data(), kWidth);
    benchmark::DoNotOptimize(nv12.data());
  }
  set_frame_counters(state);
}
BENCHMARK(BM_Nv12_OursAvx2)->Unit(benchmark::kMicrosecond)->UseRealTime();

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

// Eight desktop-like frames that differ from one another, as a moving screen does.
const std::vector<std::vector<std::uint8_t>>& moving_frames() {
  static const std::vector<std::vector<std::uint8_t>> frames = [] {
    std::vector<std::vector<std::uint8_t>> all;
    const auto& base = test_frame();
    for (std::uint32_t i = 0; i < 8; ++i) {
      std::vector<std::uint8_t> frame = base;
      // A window that moves 24 pixels a frame over the flat area.
      for (std::uint32_t y = 60; y < 300; ++y) {
        for (std::uint32_t x = 100 + i * 24; x < 500 + i * 24; ++x) {
          std::uint8_t* p = &frame[(std::size_t{y} * kWidth + x) * 4];
          p[0] = 30, p[1] = static_cast<std::uint8_t>(x), p[2] = 90;
        }
      }
      all.push_back(std::move(frame));
    }
    return all;
  }();
  return frames;
}

double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// One frame per iteration through the running encoder thread: the fake clock opens the next
// frame slot, and the iteration ends when the packet released after that frame's encode has been
// taken from the queue (the frame's own packet; before packets went out with their sample, the
// previous frame's). The time counted runs from the moment the thread fetches the frame, so
// that the thread's wait for its frame slot (pacing, at most its 1 ms idle sleep) is left out as
// it is for the bare encode; "paced_ms_per_frame" is the time from the slot's opening instead.
// The CPU time leaves out this measuring thread's polling.
void BM_Encode_EncoderThread(benchmark::State& state) {
  using namespace vantorine;
  const auto& frames = moving_frames();
  std::atomic<std::size_t> next{0};
  std::atomic<int> taken{0};
  std::atomic<std::int64_t> fetched_at{0};
  const auto keeper = std::make_shared<int>(0);
  platform::FakeClock clock;
  EncoderServices services{&platform::system_encoder_platform(), &clock,
                           &platform::system_threads(), &platform::system_environment(),
                           &platform::system_threads()};
  EncoderFrameSource source = [&]() -> std::optional<SourceFrame> {
    fetched_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
    taken.fetch_add(1);
    const auto& frame = frames[next.load() % frames.size()];
    // The frame is shared, not copied, as the capture side shares its latest frame.
    auto shared = std::make_shared<const PixelBytes>(frame.data(), frame.size(), keeper);
    return SourceFrame{SourceFrame::Kind::Bgra, shared, kWidth, kHeight};
  };
  auto handle = start_hevc_encoder(kWidth, kHeight, 30, source, EncoderGpu::Auto,
                                   EncoderStartReason::StreamBegin, services);
  if (!handle) {
    state.SkipWithError(handle.error_text().c_str());
    return;
  }
  const auto frame_interval = std::chrono::nanoseconds(33'333'334);
  auto take_packet = [&]() -> bool {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      auto packet = pop_encoded_packet(*handle);
      if (!packet) {
        state.SkipWithError(packet.error_text().c_str());
        return false;
      }
      if (packet->has_value()) return true;
      // Poll gently: waking thousands of times a second would preempt libx265's row workers
      // and slow the very encode being measured. A packet waits at most 250 us to be seen.
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    state.SkipWithError("no packet within 30 s");
    return false;
  };
  // The first frame's packet (the reset packet with the initialisation segment) before timing.
  while (taken.load() == 0) std::this_thread::yield();
  if (!take_packet()) return;
  const double cpu_start = process_cpu_ms();
  const double own_cpu_start = thread_cpu_ms();
  std::int64_t frames_done = 0;
  double paced_seconds = 0;
  for (auto _ : state) {
    next.fetch_add(1);
    const auto opened = std::chrono::steady_clock::now();
    clock.advance(frame_interval);
    if (!take_packet()) return;
    const auto done = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::time_point fetched{
        std::chrono::steady_clock::duration(fetched_at.load())};
    state.SetIterationTime(std::chrono::duration<double>(done - fetched).count());
    paced_seconds += std::chrono::duration<double>(done - opened).count();
    ++frames_done;
  }
  const double polling_ms = thread_cpu_ms() - own_cpu_start;
  state.counters["cpu_ms_per_frame"] = (process_cpu_ms() - cpu_start - polling_ms) / frames_done;
  state.counters["paced_ms_per_frame"] = paced_seconds * 1e3 / frames_done;
  stop_encoder(*handle);
  // Let the thread drain on the fake clock, then join it, before the clock goes away.
  for (int i = 0; i < 20 && !handle->thread_ended(); ++i) {
    clock.advance(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  handle = make_error("stopped");
}
BENCHMARK(BM_Encode_EncoderThread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(120);

// The age of each frame's own packet at 30 frames per second on the real clock: from the moment
// the encoder thread fetches the frame until the packet that carries it is taken from the queue.
// This is what a viewer waits for beyond capture; a packet that waits for the next frame's
// output adds a frame interval to it. Reports the median and the 90th percentile over 90 frames.
void BM_Encode_FrameToOwnPacketAt30Fps(benchmark::State& state) {
  using namespace vantorine;
  const auto& frames = moving_frames();
  constexpr std::size_t kFrames = 90;
  std::vector<std::atomic<std::int64_t>> fetched_at(kFrames + 8);
  std::atomic<std::size_t> fetches{0};
  const auto keeper = std::make_shared<int>(0);
  EncoderServices services{&platform::system_encoder_platform(), &platform::system_clock(),
                           &platform::system_threads(), &platform::system_environment(),
                           &platform::system_threads()};
  EncoderFrameSource source = [&]() -> std::optional<SourceFrame> {
    const std::size_t index = fetches.fetch_add(1);
    if (index < fetched_at.size()) {
      fetched_at[index].store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    const auto& frame = frames[index % frames.size()];
    auto shared = std::make_shared<const PixelBytes>(frame.data(), frame.size(), keeper);
    return SourceFrame{SourceFrame::Kind::Bgra, shared, kWidth, kHeight};
  };
  std::vector<double> ages_ms;
  for (auto _ : state) {
    fetches.store(0);
    ages_ms.clear();
    auto handle = start_hevc_encoder(kWidth, kHeight, 30, source, EncoderGpu::Auto,
                                     EncoderStartReason::StreamBegin, services);
    if (!handle) {
      state.SkipWithError(handle.error_text().c_str());
      return;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Every frame is a picture packet here (nothing is held back: the queue is emptied at once),
    // so the n-th packet carries the n-th frame fetched.
    while (ages_ms.size() < kFrames && std::chrono::steady_clock::now() < give_up) {
      auto packet = pop_encoded_packet(*handle);
      if (!packet) {
        state.SkipWithError(packet.error_text().c_str());
        return;
      }
      if (!packet->has_value()) {
        std::this_thread::sleep_for(std::chrono::microseconds(250));
        continue;
      }
      const auto taken = std::chrono::steady_clock::now().time_since_epoch().count();
      ages_ms.push_back(static_cast<double>(taken - fetched_at[ages_ms.size()].load()) / 1e6);
    }
    stop_encoder(*handle);
    handle = make_error("stopped");
  }
  if (ages_ms.size() < kFrames) {
    state.SkipWithError("the packets did not come within 60 s");
    return;
  }
  std::sort(ages_ms.begin(), ages_ms.end());
  state.counters["median_ms"] = ages_ms[ages_ms.size() / 2];
  state.counters["p90_ms"] = ages_ms[ages_ms.size() * 9 / 10];
}
BENCHMARK(BM_Encode_FrameToOwnPacketAt30Fps)->Unit(benchmark::kMillisecond)->Iterations(1);

// libx265 alone on the same frames, already in its own 4:2:0 planar form, with the settings the
// encoder transform uses (ultrafast, zero latency, no B-pictures, one-second GOP, 2 Mbit/s).
void BM_Encode_BareLibx265(benchmark::State& state) {
  const auto& frames = moving_frames();
  std::vector<std::vector<std::uint8_t>> planar;
  for (const auto& frame : frames) {
    std::vector<std::uint8_t> nv12(std::size_t{kWidth} * kHeight * 3 / 2);
    vantorine::convert_bgra_to_nv12(frame.data(), kWidth, kHeight, nv12.data(), kWidth);
    std::vector<std::uint8_t> i420(nv12.size());
    const std::size_t luma = std::size_t{kWidth} * kHeight;
    std::copy(nv12.begin(), nv12.begin() + luma, i420.begin());
    for (std::size_t i = 0; i < luma / 4; ++i) {
      i420[luma + i] = nv12[luma + 2 * i];
      i420[luma + luma / 4 + i] = nv12[luma + 2 * i + 1];
    }
    planar.push_back(std::move(i420));
  }

  x265_param* param = x265_param_alloc();
  x265_param_default_preset(param, "ultrafast", "zerolatency");
  param->sourceWidth = kWidth;
  param->sourceHeight = kHeight;
  param->fpsNum = 30;
  param->fpsDenom = 1;
  param->internalCsp = X265_CSP_I420;
  param->bframes = 0;
  param->keyframeMax = 30;
  param->bRepeatHeaders = 1;
  param->rc.rateControlMode = X265_RC_ABR;
  param->rc.bitrate = 2000;
  param->logLevel = X265_LOG_ERROR;
  x265_encoder* encoder = x265_encoder_open(param);
  if (encoder == nullptr) {
    state.SkipWithError("x265_encoder_open failed");
    x265_param_free(param);
    return;
  }
  x265_picture picture;
  x265_picture_init(param, &picture);
  const std::size_t luma = std::size_t{kWidth} * kHeight;
  std::int64_t index = 0;
  auto encode = [&]() {
    auto& frame = planar[static_cast<std::size_t>(index) % planar.size()];
    picture.planes[0] = frame.data();
    picture.planes[1] = frame.data() + luma;
    picture.planes[2] = frame.data() + luma + luma / 4;
    picture.stride[0] = static_cast<int>(kWidth);
    picture.stride[1] = picture.stride[2] = static_cast<int>(kWidth / 2);
    picture.pts = index++;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    x265_encoder_encode(encoder, &nals, &count, &picture, nullptr);
    benchmark::DoNotOptimize(nals);
  };
  encode();
  const double cpu_start = process_cpu_ms();
  std::int64_t frames_done = 0;
  for (auto _ : state) {
    encode();
    ++frames_done;
  }
  state.counters["cpu_ms_per_frame"] = (process_cpu_ms() - cpu_start) / frames_done;
  x265_encoder_close(encoder);
  x265_param_free(param);
}
BENCHMARK(BM_Encode_BareLibx265)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);

}  // namespace

BENCHMARK_MAIN();
