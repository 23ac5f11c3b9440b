// What the real encoder thread (libx265, the system clock) makes of a text-like desktop at
// 1920 x 1080 and 30 fps: a still desktop with a window of text, in which a small box changes and a
// frame stamp moves on with every frame, a key picture every 30 pictures, as the console host
// streams it. Reports the pictures per second that came out, the capture slots the thread skipped
// because it was still encoding, the processor time the encoding took per picture (every thread
// of the process but the busy ones below), the sizes of the key and the other pictures and the
// time the encoder thread took for each kind (from handing the picture in to its packet).
// An idle machine keeps up with 30 pictures a second either way; --busy-threads N runs N threads
// that only spin beside it, as a loaded host's other work competes with the encoder.
//
//   bench_hevc_text_scene [--seconds N] [--busy-threads N]   (15 s and none by default)
#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <ctime>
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

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint32_t kFps = 30;

double cpu_seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void fill(std::vector<std::uint8_t>& bgra, std::uint32_t left, std::uint32_t top,
          std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g,
          std::uint8_t r) {
  for (std::uint32_t y = top; y < std::min(kHeight, top + height); ++y) {
    for (std::uint32_t x = left; x < std::min(kWidth, left + width); ++x) {
      std::uint8_t* p = &bgra[(std::size_t{y} * kWidth + x) * 4];
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
  }
}

// A desktop with a window of text: dark glyph-like strokes in lines on a light page, a title
// bar, made once.
std::vector<std::uint8_t> make_page() {
  std::vector<std::uint8_t> bgra(std::size_t{kWidth} * kHeight * 4);
  fill(bgra, 0, 0, kWidth, kHeight, 110, 80, 50);
  fill(bgra, 0, kHeight - 40, kWidth, 40, 40, 40, 40);
  constexpr std::uint32_t kLeft = 200, kTop = 120, kRight = 1100, kBottom = 760;
  fill(bgra, kLeft, kTop, kRight - kLeft, 30, 90, 60, 40);
  fill(bgra, kLeft, kTop + 30, kRight - kLeft, kBottom - kTop - 30, 250, 250, 250);
  std::mt19937 random(5);
  constexpr std::uint32_t kGlyphWidth = 9, kGlyphHeight = 14, kLine = 22;
  for (std::uint32_t top = kTop + 50; top + kGlyphHeight < kBottom; top += kLine) {
    const std::uint32_t line_end = kLeft + 40 + random() % (kRight - kLeft - 60);
    for (std::uint32_t left = kLeft + 20; left + kGlyphWidth < line_end; left += kGlyphWidth) {
      if (random() % 7 == 0) continue;  // a space
      // Three to five strokes per glyph, vertical or horizontal, one or two pixels wide.
      for (int stroke = 0, strokes = 3 + random() % 3; stroke < strokes; ++stroke) {
        if (random() % 2) {
          fill(bgra, left + random() % (kGlyphWidth - 2), top + random() % 4, 1 + random() % 2,
               6 + random() % (kGlyphHeight - 6), 30, 30, 30);
        } else {
          fill(bgra, left + random() % 3, top + random() % kGlyphHeight, 3 + random() % 5, 1, 30,
               30, 30);
        }
      }
    }
  }
  return bgra;
}

// The page with this frame's changes: a 160 x 90 box whose colour and text change, and a stamp
// of the frame number (32 squares in the title bar).
vantorine::PixelBuffer frame_of(const std::vector<std::uint8_t>& page, std::uint64_t number) {
  auto bgra = page;
  const auto shade = static_cast<std::uint8_t>(number * 37);
  fill(bgra, 1500, 300, 160, 90, shade, static_cast<std::uint8_t>(255 - shade), 128);
  for (std::uint32_t digit = 0; digit < 6; ++digit) {
    fill(bgra, 1510 + digit * 24, 330 + (number + digit) % 40, 16, 20, 20, 20, 20);
  }
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    const bool on = (number >> bit) & 1;
    fill(bgra, 1200 + bit * 10, kHeight - 28, 8, 16, on ? 255 : 0, on ? 255 : 0, on ? 255 : 0);
  }
  return std::make_shared<const vantorine::PixelBytes>(std::move(bgra));
}

struct SizeFigures {
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  std::uint64_t smallest = ~std::uint64_t{0};
  std::uint64_t largest = 0;
  void add(std::size_t bytes) {
    ++count;
    total += bytes;
    smallest = std::min<std::uint64_t>(smallest, bytes);
    largest = std::max<std::uint64_t>(largest, bytes);
  }
  void print(const char* name) const {
    if (count == 0) {
      std::printf("  %s pictures: none\n", name);
      return;
    }
    std::printf("  %s pictures: %llu, %.1f kB on average (%.1f to %.1f kB)\n", name,
                static_cast<unsigned long long>(count), total / 1000.0 / count, smallest / 1000.0,
                largest / 1000.0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 15;
  int busy_threads = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--busy-threads" && i + 1 < argc) {
      busy_threads = std::max(0, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--busy-threads N]\n", argv[0]);
      return 2;
    }
  }

  std::atomic<bool> stop_busy{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < busy_threads; ++i) {
    busy.emplace_back([&stop_busy] {
      volatile std::uint64_t sink = 0;
      while (!stop_busy.load(std::memory_order_relaxed)) {
        for (int k = 0; k < 100'000; ++k) sink = sink * 6364136223846793005ull + 1;
      }
    });
  }
  // The processor time of the process but the busy threads.
  auto encoding_cpu = [&busy] {
    double seconds = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (auto& thread : busy) {
      clockid_t clock{};
      if (pthread_getcpuclockid(thread.native_handle(), &clock) == 0) {
        seconds -= cpu_seconds(clock);
      }
    }
    return seconds;
  };
  auto stop_busy_threads = [&] {
    stop_busy = true;
    for (auto& thread : busy) thread.join();
    busy.clear();
  };

  const std::vector<std::uint8_t> page = make_page();
  std::atomic<std::uint64_t> fetches{0};
  vantorine::EncoderFrameSource source = [&]() -> std::optional<vantorine::SourceFrame> {
    vantorine::SourceFrame frame;
    frame.kind = vantorine::SourceFrame::Kind::Bgra;
    frame.bytes = frame_of(page, fetches.fetch_add(1));
    frame.width = kWidth;
    frame.height = kHeight;
    return frame;
  };

  auto started = vantorine::start_hevc_encoder(
      kWidth, kHeight, kFps, source, vantorine::EncoderGpu::Auto,
      vantorine::EncoderStartReason::StreamBegin, vantorine::system_encoder_services());
  if (!started) {
    std::fprintf(stderr, "the encoder did not start: %s\n", started.error_text().c_str());
    stop_busy_threads();
    return 1;
  }
  vantorine::EncoderHandle& handle = *started;

  // The first picture starts the count, so that opening the encoder is not measured.
  SizeFigures key, other;
  std::vector<double> key_encode_ms, other_encode_ms;
  std::optional<Clock::time_point> first;
  double cpu_before = 0;
  std::uint64_t skipped_before = 0;
  std::string failure;
  auto take_packets = [&] {
    for (;;) {
      auto popped = vantorine::pop_encoded_packet(handle);
      if (!popped) {
        failure = "the encoder failed: " + popped.error_text();
        return;
      }
      if (!popped->has_value()) return;
      const auto picture = vantorine::bench::read_video_packet(**popped);
      if (!picture) {
        failure = "a packet could not be read";
        return;
      }
      if (!first) {
        first = Clock::now();
        cpu_before = encoding_cpu();
        auto output = handle.output()->lock();
        if (output) skipped_before = output->capture_skipped_slots;
      }
      (picture->key_frame ? key : other).add(picture->media_bytes);
      // The encoder thread's time for the latest picture, which this one is while it was the
      // only one waiting.
      auto output = handle.output()->lock();
      if (output && output->queue.empty()) {
        (picture->key_frame ? key_encode_ms : other_encode_ms).push_back(output->encode_ms);
      }
    }
  };
  const auto deadline = Clock::now() + std::chrono::seconds(seconds) + 2s;
  while (failure.empty() && (!first || Clock::now() < *first + std::chrono::seconds(seconds))) {
    if (Clock::now() > deadline) {
      failure = "no picture came out";
      break;
    }
    std::this_thread::sleep_for(5ms);
    take_packets();
  }
  const Clock::time_point end = Clock::now();
  const double cpu_after = encoding_cpu();
  const std::uint64_t skipped = [&] {
    auto output = handle.output()->lock();
    return output ? output->capture_skipped_slots - skipped_before : 0;
  }();
  vantorine::stop_encoder(handle);
  stop_busy_threads();
  if (!failure.empty()) {
    std::printf("FAILED: %s\n", failure.c_str());
    return 1;
  }
  // The first picture only starts the clock.
  const std::uint64_t pictures = key.count + other.count - 1;
  const double elapsed = std::chrono::duration<double>(end - *first).count();
  std::printf("%.1f s, %d busy threads: %.2f pictures/s, %llu capture slots skipped\n", elapsed,
              busy_threads, pictures / elapsed, static_cast<unsigned long long>(skipped));
  std::printf("  %.1f ms of processor time per picture\n",
              (cpu_after - cpu_before) * 1000 / pictures);
  key.print("key");
  other.print("other");
  for (auto* times : {&key_encode_ms, &other_encode_ms}) {
    if (times->empty()) continue;
    std::sort(times->begin(), times->end());
    std::printf("  %s pictures: encoded in %.1f ms (median of %zu)\n",
                times == &key_encode_ms ? "key" : "other", (*times)[times->size() / 2],
                times->size());
  }
  return 0;
}
