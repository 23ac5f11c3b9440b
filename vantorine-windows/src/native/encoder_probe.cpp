/*
 * Runs the hardware HEVC encoder on a synthetic 1280x720 picture for a bounded time and checks
 * each packet it emits with the parser that accepts video packets, telling a script whether the
 * encoder works. Output is one flushed line: to stdout on success, or to stderr on failure. Every
 * path after a successful start stops the encoder before returning.
 */
#include "native/encoder_probe.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hevc_engine/encoder_lifecycle.h"
#include "native/program_options.h"
#include "server/media/video_packet_acceptance.h"

namespace corvane {
namespace {

constexpr std::uint32_t kProbeWidth = 1280;
constexpr std::uint32_t kProbeHeight = 720;
constexpr std::uint32_t kProbeFps = 30;
// Stops early once 12 packets are accepted; when time runs out with fewer than 2, the probe fails.
constexpr int kFragmentsForSuccess = 12;
constexpr int kFragmentsAtTimeLimit = 2;
// The probe gives up once more than this many whole seconds have passed.
constexpr std::chrono::seconds::rep kTimeLimitSeconds = 4;
// Pause after each poll, whether or not a packet came.
constexpr std::chrono::milliseconds kPollPause{2};

// Flushed at once so a script reading a pipe sees the line without waiting for exit.
void write_line(std::FILE* stream, std::string line) {
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::optional<vantorine::SourceFrame> probe_test_frame() {
  constexpr std::size_t kPixels = std::size_t{kProbeWidth} * kProbeHeight;
  std::vector<std::uint8_t> pixels(kPixels * 4);
  for (std::size_t n = 0; n < kPixels; ++n) {
    // n % 255 makes blue cycle through 0..254 across the pixels.
    pixels[n * 4] = static_cast<std::uint8_t>(n % 255);
    pixels[n * 4 + 1] = 128;
    pixels[n * 4 + 2] = 192;
    pixels[n * 4 + 3] = 255;
  }
  vantorine::SourceFrame frame;
  frame.kind = vantorine::SourceFrame::Kind::Bgra;
  frame.bytes = std::make_shared<const vantorine::PixelBytes>(std::move(pixels));
  frame.width = kProbeWidth;
  frame.height = kProbeHeight;
  return frame;
}

int run_encoder_probe(std::string_view word, const vantorine::EncoderServices& services) {
  const auto gpu = parse_encoder_gpu(word);
  if (!gpu) {
    write_line(stderr, gpu.error_text());
    return 1;
  }
  auto started =
      vantorine::start_hevc_encoder(kProbeWidth, kProbeHeight, kProbeFps, &probe_test_frame, *gpu,
                                    vantorine::EncoderStartReason::Probe, services);
  if (!started) {
    write_line(stderr, started.error_text());
    return 1;
  }
  vantorine::EncoderHandle encoder = std::move(started).value();
  const auto start = std::chrono::steady_clock::now();
  int count = 0;
  std::string codec;
  while (true) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    // Elapsed time is truncated to whole seconds before the comparison with 4, so the loop ends
    // only once 5 s have passed: 4.9 s still reads as 4.
    if (elapsed.count() > kTimeLimitSeconds) break;
    auto packet = vantorine::pop_encoded_packet(encoder);
    if (!packet) {
      write_line(stderr, packet.error_text());
      vantorine::stop_encoder(encoder);
      return 1;
    }
    if (packet->has_value()) {
      // Each packet must pass the acceptance parser; the codec string of the last accepted one is
      // reported.
      auto accepted = vantorine::parse_video_packet(**packet);
      if (!accepted) {
        write_line(stderr, accepted.error_text());
        vantorine::stop_encoder(encoder);
        return 1;
      }
      codec = accepted->header.codec;
      if (++count == kFragmentsForSuccess) break;
    }
    std::this_thread::sleep_for(kPollPause);
  }
  if (count < kFragmentsAtTimeLimit) {
    vantorine::stop_encoder(encoder);
    write_line(stderr, "硬件编码器没有输出连续 HEVC 图片");
    return 1;
  }
  // Read before stop_encoder; an absent description prints as an empty string.
  const std::string description = vantorine::encoder_description(encoder).value_or("");
  vantorine::stop_encoder(encoder);
  write_line(stdout, description + "；" + std::to_string(count) + " 个 HEVC 分片；" + codec);
  return 0;
}

}  // namespace corvane
