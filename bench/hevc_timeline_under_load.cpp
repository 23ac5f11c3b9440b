// Whether the browser's media timeline stays whole on a loaded machine: the real encoder thread
// (libx265, the system clock) takes a changing 1280 x 720 picture at 30 fps for a bounded time
// while one busy thread per processor competes with it and a slow consumer takes the packets at
// uneven, often late moments (as a browser on a slow link does), so that the thread's passes come
// late and the queue overflows now and then. No sample may be lost between the encoder and the
// browser: a packet's decode time (tfdt) never lies before the previous packet's end, and where a
// late pass left a hole (the frame takes its own, later slot), a hole the browser's media source
// takes for a discontinuity (more than twice the previous duration after the previous decode
// time), after which it drops every picture up to the next key frame, must come with a key frame;
// a reset starts a new timeline. Reports the packets, the resets, the slots the passes came late
// and every hole; a lost sample, a discontinuity without a key frame, or an encoder that fails
// ends it with exit code 1.
//
//   bench_hevc_timeline_under_load [--seconds N]   (60 by default)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hevc_engine/encoder_lifecycle.h"
#include "native/system_services.h"
#include "video_packet_facts.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr std::uint32_t kFps = 30;
constexpr int kPictures = 8;

// Pictures that differ from each other (a bar that moves over a gradient), made once.
std::vector<vantorine::PixelBuffer> make_pictures() {
  std::vector<vantorine::PixelBuffer> pictures;
  for (int n = 0; n < kPictures; ++n) {
    std::vector<std::uint8_t> bgra(std::size_t{kWidth} * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* p = &bgra[(std::size_t{y} * kWidth + x) * 4];
        const bool bar = (x / 40) % kPictures == static_cast<std::uint32_t>(n);
        p[0] = static_cast<std::uint8_t>(bar ? 20 : x);
        p[1] = static_cast<std::uint8_t>(bar ? 200 : y);
        p[2] = static_cast<std::uint8_t>(x + y + n * 9);
        p[3] = 255;
      }
    }
    pictures.push_back(std::make_shared<const vantorine::PixelBytes>(std::move(bgra)));
  }
  return pictures;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
      return 2;
    }
  }

  const auto pictures = make_pictures();
  std::atomic<std::uint64_t> fetches{0};
  vantorine::EncoderFrameSource source = [&]() -> std::optional<vantorine::SourceFrame> {
    vantorine::SourceFrame frame;
    frame.kind = vantorine::SourceFrame::Kind::Bgra;
    frame.bytes = pictures[fetches.fetch_add(1) % kPictures];
    frame.width = kWidth;
    frame.height = kHeight;
    return frame;
  };

  // One busy thread per processor, for the whole run.
  std::atomic<bool> stop_hogs{false};
  std::vector<std::thread> hogs;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < processors; ++i) {
    hogs.emplace_back([&stop_hogs] {
      volatile std::uint64_t sink = 0;
      while (!stop_hogs.load(std::memory_order_relaxed)) {
        for (int k = 0; k < 100'000; ++k) sink = sink * 6364136223846793005ull + 1;
      }
    });
  }

  auto started = vantorine::start_hevc_encoder(
      kWidth, kHeight, kFps, source, vantorine::EncoderGpu::Auto,
      vantorine::EncoderStartReason::StreamBegin, vantorine::system_encoder_services());
  if (!started) {
    std::fprintf(stderr, "the encoder did not start: %s\n", started.error_text().c_str());
    stop_hogs = true;
    for (auto& hog : hogs) hog.join();
    return 1;
  }
  vantorine::EncoderHandle& handle = *started;

  std::mt19937 random(7);
  // Mostly a little behind the frame rate, now and then far behind: the queue fills and
  // overflows, and the thread's passes come late.
  std::uniform_int_distribution<int> wait_ms(0, 60);
  std::bernoulli_distribution stall(0.02);
  std::uint64_t packets = 0, resets = 0, holes = 0, checked = 0, broken = 0;
  std::optional<vantorine::bench::VideoPacketFacts> previous;
  std::string failure;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline && failure.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(stall(random) ? 400 : wait_ms(random)));
    for (;;) {
      auto popped = vantorine::pop_encoded_packet(handle);
      if (!popped) {
        failure = "the encoder failed: " + popped.error_text();
        break;
      }
      if (!popped->has_value()) break;
      ++packets;
      const auto facts = vantorine::bench::read_video_packet(**popped);
      if (!facts) {
        failure = "a packet could not be read";
        break;
      }
      if (facts->reset) {
        ++resets;
      } else if (previous) {
        ++checked;
        const std::uint64_t expected = previous->decode_time + previous->duration;
        if (facts->decode_time != expected) {
          ++holes;
          // Before the previous end: a sample went missing or the clock went back. Beyond twice the
          // previous duration: a discontinuity, which only a key frame crosses unharmed.
          const bool lost = facts->decode_time < expected;
          const bool discontinuity =
              facts->decode_time - previous->decode_time > 2 * std::uint64_t{previous->duration};
          if (lost || (discontinuity && !facts->key_frame)) ++broken;
          std::printf("hole: packet %llu has tfdt %llu where the previous one ended at %llu%s\n",
                      static_cast<unsigned long long>(packets),
                      static_cast<unsigned long long>(facts->decode_time),
                      static_cast<unsigned long long>(expected),
                      lost ? " (a sample lost)"
                      : discontinuity && !facts->key_frame
                          ? " (a discontinuity without a key frame)"
                      : discontinuity ? " (a discontinuity at a key frame)"
                                      : " (within the media source's tolerance)");
        }
      } else {
        failure = "the first packet is no reset";
        break;
      }
      previous = facts;
      // A slow consumer takes one packet at a time.
      if (wait_ms(random) > 20) break;
    }
  }
  const auto timings = [&] {
    auto output = handle.output()->lock();
    return output ? std::make_pair(output->capture_skipped_slots, output->overflow_count)
                  : std::make_pair(std::uint64_t{0}, std::uint64_t{0});
  }();
  vantorine::stop_encoder(handle);
  stop_hogs = true;
  for (auto& hog : hogs) hog.join();

  std::printf(
      "%d s with %u busy threads: %llu packets, %llu resets (%llu queue overflows), %llu late "
      "slots, %llu packets checked, %llu holes, %llu that break the picture\n",
      seconds, processors, static_cast<unsigned long long>(packets),
      static_cast<unsigned long long>(resets), static_cast<unsigned long long>(timings.second),
      static_cast<unsigned long long>(timings.first), static_cast<unsigned long long>(checked),
      static_cast<unsigned long long>(holes), static_cast<unsigned long long>(broken));
  if (!failure.empty()) {
    std::printf("FAILED: %s\n", failure.c_str());
    return 1;
  }
  if (broken > 0) {
    std::printf("FAILED: the timeline has a lost sample or a discontinuity without a key frame\n");
    return 1;
  }
  return 0;
}
