// Writes the checked-in fixture tests/hevc_engine/fixtures/x265_160x120_30fps.samples: 30 frames of
// a moving picture encoded by the libx265 stand-in through the encoder transform, one record per
// output sample: 4-byte big-endian length, 8-byte big-endian frame index, Annex-B bytes.
// Usage: hevc-fixture-writer OUTPUT
#include <cstdio>
#include <fstream>
#include <vector>

#include "hevc_engine/bgra_to_nv12.h"
#include "hevc_engine/create_hevc_mft.h"
#include "platform/encoder_transform.h"

namespace {

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 120;
constexpr std::uint32_t kFps = 30;
constexpr int kFrames = 30;
// One frame's length at ten million units per second: 10'000'000 / 30 = 333333 after integer
// division, so frame 2 starts at 666666.
constexpr std::int64_t kDuration = 10'000'000 / kFps;

// Writes the lowest `bytes` bytes of `value`, highest first: 0x0102 with 4 bytes gives 00 00 01
// 02.
void put_be(std::ofstream& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Blue ramps with x and shifts by 5 per frame, green ramps with y, and red is a diagonal edge that
// moves 4 pixels per frame; the byte casts let the ramps wrap.
std::vector<std::uint8_t> picture(std::uint32_t index) {
  std::vector<std::uint8_t> bgra(std::size_t{kWidth} * kHeight * 4);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &bgra[(std::size_t{y} * kWidth + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 2 + index * 5);
      p[1] = static_cast<std::uint8_t>(y * 2);
      p[2] = static_cast<std::uint8_t>(x + y > 100 + index * 4 ? 200 : 40);
      p[3] = 255;
    }
  }
  return bgra;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantorine;
  if (argc != 2) {
    std::fprintf(stderr, "usage: hevc-fixture-writer OUTPUT\n");
    return 2;
  }
  auto& platform = platform::system_encoder_platform();
  (void)platform.initialize_com();
  (void)platform.start_media();
  auto encoder = create_hevc_mft(platform, platform::system_clock(), kWidth, kHeight, kFps, 100'000,
                                 EncoderGpu::Auto);
  if (!encoder) {
    std::fprintf(stderr, "%s\n", encoder.error_text().c_str());
    return 1;
  }
  auto& transform = *encoder->transform;
  (void)transform.send_message(platform::TransformMessage::BeginStreaming);
  (void)transform.send_message(platform::TransformMessage::StartOfStream);

  std::ofstream out(argv[1], std::ios::binary);
  int sent = 0;
  bool drained = false;
  // Runs on the transform's events until it reports that draining is done, so every output queued
  // after the last input is still written.
  while (!drained) {
    auto event = transform.next_event();
    if (!event) return 1;
    // An event without a value asks for nothing; once all 30 frames are in, it is the point at
    // which a drain is requested.
    if (!event->has_value()) {
      if (sent == kFrames) (void)transform.send_message(platform::TransformMessage::Drain);
      continue;
    }
    const auto type = (*event)->type;
    if (type == platform::kEventNeedInput && sent < kFrames) {
      // Forces a key frame at frames 0, 30 and so on, which over 30 frames is only the first.
      if (sent % kFps == 0) {
        (void)encoder->codec_api->set_value(platform::CodecProperty::ForceKeyFrame, 1);
      }
      auto sample = transform.create_input_sample(kWidth, kHeight);
      if (!sample) return 1;
      const auto bgra = picture(sent);
      convert_bgra_to_nv12(bgra.data(), kWidth, kHeight, (*sample)->data(), (*sample)->pitch());
      if (!(*sample)->finish(sent * kDuration, kDuration)) return 1;
      if (!transform.process_input(std::move(*sample))) return 1;
      ++sent;
    } else if (type == platform::kEventHaveOutput) {
      auto result = transform.process_output(encoder->output_buffer_size);
      // Results that carry no sample are skipped and write no record.
      if (result.kind != platform::OutputResult::Kind::Sample) continue;
      put_be(out, result.sample.bytes.size(), 4);
      // Turns the sample time back into its frame index: 666666 / 333333 = 2.
      put_be(out, static_cast<std::uint64_t>(result.sample.sample_time / kDuration), 8);
      out.write(reinterpret_cast<const char*>(result.sample.bytes.data()),
                static_cast<std::streamsize>(result.sample.bytes.size()));
    } else if (type == platform::kEventDrainComplete) {
      drained = true;
    }
  }
  // A failed write anywhere in the file makes the exit code 1.
  return out.good() ? 0 : 1;
}
