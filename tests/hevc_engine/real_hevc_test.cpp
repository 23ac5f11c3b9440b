// Packets made from real libx265 output, checked by FFmpeg the way a browser's decoder would
// meet them: the fMP4 parts of the packets, concatenated in order, form one stream that decodes
// without a single error, and its SPS allows no picture reordering.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "encoder_harness.h"
#include "hevc_engine/video_packet.h"
#include "packet_parts.h"
#include "support/test_paths.h"

namespace vantorine {
namespace {

// One encoded sample from the fixture file, with the frame index it was recorded at.
struct FixtureSample {
  std::vector<std::uint8_t> bytes;
  std::uint64_t frame_index;
};

// Reads records made of a 4-byte length, an 8-byte frame index stored as a high and a low 32-bit
// word, then the sample bytes. A missing or empty file yields no samples, which the test's count
// check catches.
std::vector<FixtureSample> read_fixture() {
  std::ifstream in(testing::source_path("tests/hevc_engine/fixtures/x265_160x120_30fps.samples"),
                   std::ios::binary);
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  std::vector<FixtureSample> samples;
  std::size_t at = 0;
  while (at + 12 <= data.size()) {
    const std::uint32_t length = testing::read_be32(&data[at]);
    // The high word comes first: words 00000000 and 00000005 give index 5.
    const std::uint64_t index = (std::uint64_t{testing::read_be32(&data[at + 4])} << 32) |
                                testing::read_be32(&data[at + 8]);
    at += 12;
    samples.push_back({{data.begin() + at, data.begin() + at + length}, index});
    at += length;
  }
  return samples;
}

// The media bytes of each packet, in order, as the browser's media source receives them.
std::vector<std::uint8_t> concatenated_media(
    const std::vector<std::vector<std::uint8_t>>& packets) {
  std::vector<std::uint8_t> media;
  for (const auto& packet : packets) {
    // Skips the length word and the header text, so only box bytes reach the stream; the first
    // packet's extra leading boxes then open the file.
    const std::uint32_t header = testing::read_be32(packet.data());
    media.insert(media.end(), packet.begin() + 4 + header, packet.end());
  }
  return media;
}

struct CommandResult {
  int status;
  std::string output;
};

// Runs a shell command with stderr folded into the captured output. Status stays -1 if the pipe
// cannot open; otherwise it is pclose's wait status, which is 0 only for a zero exit.
CommandResult run(const std::string& command) {
  CommandResult result{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    result.output.append(buffer, n);
  result.status = pclose(pipe);
  return result;
}

// Decodes the stream with FFmpeg; expects no error and returns ffprobe's stream facts.
std::string decode_and_probe(const std::vector<std::uint8_t>& media, const std::string& name) {
  // Each call writes its own file in the test temp directory, named after the caller's label.
  const std::string path = ::testing::TempDir() + "/" + name + ".mp4";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(media.data()),
              static_cast<std::streamsize>(media.size()));
  }
  // With -v error only errors are printed and -xerror stops at the first one, so an empty output
  // means the whole stream decoded; -f null discards the decoded frames.
  const CommandResult decoded = run("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null -");
  EXPECT_EQ(decoded.status, 0) << decoded.output;
  EXPECT_EQ(decoded.output, "");
  const CommandResult probed =
      run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
          "stream=codec_name,codec_tag_string,width,height,has_b_frames,nb_read_frames,"
          "color_range,color_space,color_transfer,color_primaries "
          "-of default=noprint_wrappers=1 '" +
          path + "'");
  EXPECT_EQ(probed.status, 0) << probed.output;
  // The file is removed only after probing, because ffprobe reads it a second time.
  std::remove(path.c_str());
  return probed.output;
}

TEST(RealHevc, FixtureSamplesBecomePacketsThatDecode) {
  const auto samples = read_fixture();
  // Thirty samples give 29 packets, because the last sample has no successor to give it a
  // duration; hence nb_read_frames=29 below.
  ASSERT_EQ(samples.size(), 30u);

  MftEncoder encoder;
  encoder.width = 160;
  encoder.height = 120;
  encoder.fps = 30;
  encoder.bitrate = 100'000;
  encoder.hardware = false;
  encoder.stream.packet_limit = encoder_packet_limit(30);
  encoder.stream.encoder_start_reason = EncoderStartReason::StreamBegin;
  encoder.stream.pending_reset = PendingReset{{.reset_reason = ResetReason::EncoderStart}};

  // Each sample is written once the next one gives its duration, as the encoder thread does.
  std::vector<std::vector<std::uint8_t>> packets;
  ::testing::internal::CaptureStderr();
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    // Frame indices one apart give 1000; a gap of two frames would give 2000.
    const auto duration =
        static_cast<std::uint32_t>((samples[i + 1].frame_index - samples[i].frame_index) * 1000);
    auto packet = wrap_fmp4_packet(encoder, samples[i].bytes, samples[i].frame_index, duration,
                                   platform::MonoTime{});
    ASSERT_TRUE(packet) << packet.error_text();
    ASSERT_TRUE(packet->has_value()) << "sample " << i;
    packets.push_back(std::move((*packet)->bytes));
  }
  const std::string reset_line = ::testing::internal::GetCapturedStderr();
  // rfind at position 0 matches only a prefix, so the captured text must begin with the reset
  // line.
  EXPECT_EQ(reset_line.rfind("CORVANE_MEDIA_RESET {\"version\":1,", 0), 0u) << reset_line;

  const auto header = nlohmann::json::parse(testing::packet_parts(packets[0]).header);
  EXPECT_EQ(header["codec"], "hvc1.1.6.L60.90");
  EXPECT_EQ(header["hardware"], false);

  const std::string facts = decode_and_probe(concatenated_media(packets), "fixture");
  EXPECT_NE(facts.find("codec_name=hevc"), std::string::npos) << facts;
  EXPECT_NE(facts.find("codec_tag_string=hvc1"), std::string::npos) << facts;
  EXPECT_NE(facts.find("width=160\nheight=120"), std::string::npos) << facts;
  EXPECT_NE(facts.find("has_b_frames=0"), std::string::npos) << facts;
  EXPECT_NE(facts.find("nb_read_frames=29"), std::string::npos) << facts;
}

class RealEncoderThread : public testing::EncoderHarness {};

TEST_F(RealEncoderThread, LiveLibx265PacketsDecode) {
  real_encoders = true;
  frames.set(320, 240, 40);
  auto handle = start(320, 240, 30);
  ASSERT_TRUE(handle) << handle.error_text();

  std::vector<std::vector<std::uint8_t>> packets;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 1; }));
  // The first frame is taken at start. Each pass changes the fill value so the pictures differ,
  // advances one frame period and waits until that many packets have arrived, giving 23 in all.
  for (int frame = 1; frame < 24; ++frame) {
    frames.set(320, 240, static_cast<std::uint8_t>(40 + frame * 8));
    clock.advance(kFrame30);
    ASSERT_TRUE(eventually([&] {
      auto packet = pop_encoded_packet(*handle);
      // A popping error is recorded and ends the wait, so the count assertion below reports it
      // instead of a timeout.
      if (!packet) {
        ADD_FAILURE() << packet.error_text();
        return true;
      }
      // An empty result means no packet is queued yet, and the wait goes on.
      if (packet->has_value()) packets.push_back(std::move(**packet));
      return packets.size() >= static_cast<std::size_t>(frame);
    }));
  }
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(packets.size(), 23u);

  const auto first = nlohmann::json::parse(testing::packet_parts(packets[0]).header);
  EXPECT_EQ(first["reset"], true);
  EXPECT_EQ(first["hardware"], false);
  EXPECT_EQ(first["diagnostics"]["resetReason"], "encoder-start");
  const std::string facts = decode_and_probe(concatenated_media(packets), "live");
  EXPECT_NE(facts.find("width=320\nheight=240"), std::string::npos) << facts;
  EXPECT_NE(facts.find("has_b_frames=0"), std::string::npos) << facts;
  EXPECT_NE(facts.find("nb_read_frames=23"), std::string::npos) << facts;
  // The stream names its colours, as the Windows encoders' output type does.
  EXPECT_NE(facts.find("color_range=tv\ncolor_space=bt709\ncolor_transfer=bt709\n"
                       "color_primaries=bt709"),
            std::string::npos)
      << facts;
}

// libx265 hands each picture out as soon as it has taken it, and the thread queues its packet at
// once: every frame's packet is there before the next frame is even taken, carrying that frame.
TEST_F(RealEncoderThread, EachFramesPacketIsQueuedBeforeTheNextFrameIsTaken) {
  real_encoders = true;
  frames.set(320, 240, 40);
  ::testing::internal::CaptureStderr();
  auto handle = start(320, 240, 30);
  ASSERT_TRUE(handle) << handle.error_text();
  for (int frame = 0; frame < 6; ++frame) {
    if (frame > 0) {
      frames.set(320, 240, static_cast<std::uint8_t>(40 + frame * 8));
      clock.advance(kFrame30);
    }
    // Exactly one queued packet while frames.calls() equals frame + 1 shows that the packet
    // arrived before the next frame was taken.
    ASSERT_TRUE(eventually([&] { return snapshot(*handle).queued_packets == 1; })) << frame;
    EXPECT_EQ(frames.calls(), frame + 1);
    auto packet = pop_encoded_packet(*handle);
    ASSERT_TRUE(packet && packet->has_value()) << frame;
    const auto parts = testing::packet_parts(**packet);
    // The first packet carries two boxes ahead of its moof; later packets start with it.
    const auto& moof = parts.boxes[frame == 0 ? 2 : 0].bytes;
    // The words at offsets 64 and 88 are expected to be frame × 1000 and 1000, so frame 5's packet
    // holds 5000 and 1000.
    EXPECT_EQ(testing::read_be32(&moof[64]), static_cast<std::uint32_t>(frame * 1000)) << frame;
    EXPECT_EQ(testing::read_be32(&moof[88]), 1000u) << frame;
  }
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace vantorine
