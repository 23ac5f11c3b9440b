/*
 * Tests wrap_fmp4_packet, which turns one Annex-B encoder sample into a packet made of a JSON
 * header followed by fMP4 boxes. The encoder record's stream state carries parameter sets, a
 * pending reset, sequence counters and the init segment from one call to the next. Samples go in
 * through the fixture's wrap helper in index order. The state each call leaves decides what the
 * next call returns: nothing, a reset packet with ftyp and moov before the media segment, a plain
 * media segment, or an error. Packets are split with testing::packet_parts and compared byte for
 * byte against boxes built by append_media_segment_head.
 */
#include "hevc_engine/video_packet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "hevc_engine/fmp4_boxes.h"
#include "hex_bytes.h"
#include "packet_parts.h"
#include "parameter_sets.h"
#include "platform/doubles/recording_diagnostics.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using testing::hex_bytes;
using testing::kPps;
using testing::kSps;
using testing::kVps;

const char* const kAud = "46 01 50";
const char* const kSei = "4E 01 05 02 AA BB 80";
const char* const kIdr = "26 01 AF 11 22";
const char* const kTrail = "02 01 D0 33";

// An Annex-B sample from units in hex, alternating 4- and 3-byte start codes.
std::vector<std::uint8_t> annex_b(std::initializer_list<const char*> units) {
  std::vector<std::uint8_t> out;
  // The first unit gets a 4-byte start code and the next a 3-byte one, in turn. For {A, B, C} the
  // output is 00 00 00 01 A, 00 00 01 B, 00 00 00 01 C, so one sample exercises both start-code
  // lengths.
  bool four = true;
  for (const char* unit : units) {
    if (four) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    const auto bytes = hex_bytes(unit);
    out.insert(out.end(), bytes.begin(), bytes.end());
    four = !four;
  }
  return out;
}

using Parsed = testing::PacketParts;

// Splits a packet into its JSON header text and its top-level boxes, each with a type and raw
// bytes, which is how the assertions read it.
Parsed parse(const std::vector<std::uint8_t>& packet) {
  return testing::packet_parts(packet);
}

class VideoPacketTest : public ::testing::Test {
 protected:
  // Every test starts as if the encoder had just started: a pending reset stamped at t0_ (500 s)
  // with the stream's own queue limits, so the first key frame reports it. The resyncWaitMs of
  // 20.0 in the expected diagnostics is the gap between t0_ and wrap's default time.
  VideoPacketTest() {
    encoder_ = new_encoder(640, 360);
    encoder_.stream.encoder_instance = 4;
    encoder_.stream.encoder_start_reason = EncoderStartReason::StreamBegin;
    encoder_.stream.epoch_base_ms = 1'700'000'000'000;
    encoder_.stream.pending_reset =
        PendingReset{{.queue_packet_limit = encoder_.stream.packet_limit,
                      .queue_byte_limit = encoder_.stream.byte_limit,
                      .reset_reason = ResetReason::EncoderStart},
                     t0_};
  }

  // An encoder as the search hands it over, without a transform: the writer needs only its
  // picture parameters and stream state.
  static MftEncoder new_encoder(std::uint32_t width, std::uint32_t height) {
    // new_encoder leaves pending_reset unset, so a test that reassigns encoder_ from it runs
    // without a pending reset.
    MftEncoder encoder;
    encoder.width = width;
    encoder.height = height;
    encoder.fps = 30;
    encoder.bitrate = 2'000'000;
    encoder.hardware = true;
    // The expected diagnostics show this limit as queuePacketLimit 7.
    encoder.stream.packet_limit = encoder_packet_limit(30);
    return encoder;
  }

  Result<std::optional<WrappedPacket>> wrap(const std::vector<std::uint8_t>& sample,
                                            std::uint64_t index, std::uint32_t duration = 1000,
                                            platform::MonoTime now = {}) {
    // A default-constructed now means no time was given and becomes t0_ + 20 ms. The duration is
    // passed straight through to the media segment.
    return wrap_fmp4_packet(encoder_, sample, index, duration,
                            now == platform::MonoTime{} ? t0_ + 20ms : now);
  }

  platform::MonoTime t0_ = platform::MonoTime(500s);
  MftEncoder encoder_;
};

TEST_F(VideoPacketTest, ParameterSetsAloneThenAKeyFrameGiveTheResetPacket) {
  // Parameter sets alone yield an empty optional, not an error, but they are stored on the stream
  // for the key frame that follows.
  auto sets = wrap(annex_b({kVps, kSps, kPps}), 0);
  ASSERT_TRUE(sets) << sets.error_text();
  EXPECT_FALSE(sets->has_value());
  EXPECT_FALSE(encoder_.stream.parameter_sets.empty());

  ::testing::internal::CaptureStderr();
  auto first = wrap(annex_b({kAud, kSei, kIdr}), 3);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error_text();
  ASSERT_TRUE(first->has_value());
  const WrappedPacket& packet = **first;

  // 3 frames at 30 fps after the stream's first frame: 100 ms later.
  EXPECT_EQ(packet.media_epoch, 1'700'000'000'100u);
  EXPECT_TRUE(packet.reported_reset);
  // The stderr line keeps the writer's key order, while the header's copy below has its keys
  // sorted, so the two texts are compared separately.
  const std::string diagnostics_text =
      "{\"version\":1,\"encoderInstance\":4,\"encoderStartReason\":\"stream-begin\","
      "\"resetId\":1,\"resetReason\":\"encoder-start\",\"queuePacketsBefore\":0,"
      "\"queueBytesBefore\":0,\"queueOldestMs\":0.0,\"queuePacketLimit\":7,"
      "\"queueByteLimit\":8388608,\"encodedSampleBytes\":0,\"droppedPackets\":0,"
      "\"totalDroppedPackets\":0,\"overflowCount\":0,\"coalescedOverflows\":0,"
      "\"skippedUntilKeyframe\":0,\"resyncWaitMs\":20.0,\"triggerOutputSeq\":0,\"outputSeq\":3,"
      "\"packetSequence\":1,\"mediaEpoch\":1700000000100,\"inFlight\":0,\"dequeueGapMs\":0.0,"
      "\"sourceMs\":0.0,\"nv12Ms\":0.0,\"encodeMs\":0.0}";
  // The line is the fixed prefix, one space, the JSON and a single newline.
  EXPECT_EQ(stderr_text, "CORVANE_MEDIA_RESET " + diagnostics_text + "\n");

  const Parsed parsed = parse(packet.bytes);
  EXPECT_EQ(
      parsed.header,
      "{\"bitrate\":2000000,\"codec\":\"hvc1.1.6.L93.B0\",\"diagnostics\":{"
      "\"coalescedOverflows\":0,\"dequeueGapMs\":0.0,\"droppedPackets\":0,\"encodeMs\":0.0,"
      "\"encodedSampleBytes\":0,\"encoderInstance\":4,\"encoderStartReason\":\"stream-begin\","
      "\"inFlight\":0,\"mediaEpoch\":1700000000100,\"nv12Ms\":0.0,\"outputSeq\":3,"
      "\"overflowCount\":0,\"packetSequence\":1,\"queueByteLimit\":8388608,"
      "\"queueBytesBefore\":0,\"queueOldestMs\":0.0,\"queuePacketLimit\":7,"
      "\"queuePacketsBefore\":0,\"resetId\":1,\"resetReason\":\"encoder-start\","
      "\"resyncWaitMs\":20.0,\"skippedUntilKeyframe\":0,\"sourceMs\":0.0,"
      "\"totalDroppedPackets\":0,\"triggerOutputSeq\":0,\"version\":1},\"fps\":30,"
      "\"hardware\":true,\"height\":360,\"mediaEpoch\":1700000000100,\"reset\":true,"
      "\"width\":640}");
  // A reset packet carries four boxes. Its ftyp and moov together must equal the init segment
  // stored on the stream, and the moof and mdat follow.
  ASSERT_EQ(parsed.boxes.size(), 4u);
  EXPECT_EQ(parsed.boxes[0].type, "ftyp");
  EXPECT_EQ(parsed.boxes[1].type, "moov");
  std::vector<std::uint8_t> init = parsed.boxes[0].bytes;
  init.insert(init.end(), parsed.boxes[1].bytes.begin(), parsed.boxes[1].bytes.end());
  EXPECT_EQ(init, encoder_.stream.init_segment);

  // The AUD and the SEI stay in the sample, each behind a 4-byte length; the sets do not.
  const auto payload = hex_bytes(
      "00000003 46 01 50 | 00000007 4E 01 05 02 AA BB 80"
      "| 00000005 26 01 AF 11 22");
  std::vector<std::uint8_t> media;
  // Fragment sequence 1, decode time 0, duration 1000, sized to the payload and flagged as a key
  // frame. The moof and mdat are compared as one run of bytes.
  append_media_segment_head(media, 1, 0, 1000, static_cast<std::uint32_t>(payload.size()), true);
  media.insert(media.end(), payload.begin(), payload.end());
  std::vector<std::uint8_t> got = parsed.boxes[2].bytes;
  got.insert(got.end(), parsed.boxes[3].bytes.begin(), parsed.boxes[3].bytes.end());
  EXPECT_EQ(got, media);

  // The pending reset has been consumed: it is now last_reset with id 1, and no key frame is
  // awaited any longer.
  ASSERT_TRUE(encoder_.stream.last_reset);
  EXPECT_EQ(encoder_.stream.last_reset->reset_id, 1u);
  EXPECT_EQ(encoder_.stream.resets_emitted, 1u);
  EXPECT_FALSE(encoder_.stream.key_frame_pending);

  // The next packet continues the timeline: sequence 2, decode time of its frame distance.
  ::testing::internal::CaptureStderr();
  // Index 5 is two frames after the base index 3, which gives decode time 2000. The duration of
  // 2000 is the argument. The media epoch stays at the reset's value.
  auto second = wrap(annex_b({kTrail}), 5, 2000);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(second && second->has_value());
  EXPECT_FALSE((*second)->reported_reset);
  EXPECT_EQ((*second)->media_epoch, 1'700'000'000'100u);
  const Parsed next = parse((*second)->bytes);
  EXPECT_EQ(next.header,
            "{\"bitrate\":2000000,\"codec\":\"hvc1.1.6.L93.B0\",\"fps\":30,\"hardware\":true,"
            "\"height\":360,\"mediaEpoch\":1700000000100,\"reset\":false,\"width\":640}");
  // Without a reset only the moof and mdat follow the header. The 8 payload bytes are the 4-byte
  // length plus the 4-byte unit.
  ASSERT_EQ(next.boxes.size(), 2u);
  std::vector<std::uint8_t> expected;
  append_media_segment_head(expected, 2, 2000, 2000, 8, false);
  const auto trail = hex_bytes("00000004 02 01 D0 33");
  expected.insert(expected.end(), trail.begin(), trail.end());
  got = next.boxes[0].bytes;
  got.insert(got.end(), next.boxes[1].bytes.begin(), next.boxes[1].bytes.end());
  EXPECT_EQ(got, expected);
}

TEST_F(VideoPacketTest, SamplesThatGiveNoPacket) {
  // A picture before the parameter sets are known.
  auto early = wrap(annex_b({kIdr}), 0);
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->has_value());
  // Not a single NAL unit, and a sample of a one-byte unit only.
  EXPECT_FALSE(wrap({1, 2, 3}, 1)->has_value());
  EXPECT_FALSE(wrap(annex_b({"02"}), 1)->has_value());
  // Malformed samples, and pictures before any parameter sets, are not counted as skipped.
  EXPECT_EQ(encoder_.stream.pending_reset->skipped_until_keyframe, 0u);

  // Parameter sets spread over two samples make no decoder configuration.
  EXPECT_FALSE(wrap(annex_b({kVps}), 1)->has_value());
  EXPECT_FALSE(wrap(annex_b({kSps, kPps}), 1)->has_value());
  EXPECT_TRUE(encoder_.stream.parameter_sets.empty());

  // Non-key pictures while the key frame is awaited are counted on the pending reset.
  EXPECT_FALSE(wrap(annex_b({kVps, kSps, kPps, kTrail}), 2)->has_value());
  EXPECT_FALSE(wrap(annex_b({kTrail}), 3)->has_value());
  EXPECT_EQ(encoder_.stream.pending_reset->skipped_until_keyframe, 2u);
  EXPECT_FALSE(encoder_.stream.parameter_sets.empty());

  ::testing::internal::CaptureStderr();
  auto key = wrap(annex_b({kVps, kSps, kPps, kIdr}), 4);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(key && key->has_value());
  // The skip count is carried into last_reset. The key frame's index 4 becomes the base from which
  // later decode times are measured.
  EXPECT_EQ(encoder_.stream.last_reset->skipped_until_keyframe, 2u);
  EXPECT_EQ(encoder_.stream.base_frame_index, 4u);
}

TEST_F(VideoPacketTest, KeyFrameWithoutPendingResetIsAResetPacketWithoutDiagnostics) {
  // With no pending reset, a key frame still gets the init segment and "reset":true, but nothing
  // is reported: no stderr line, no diagnostics object, and reported_reset stays false.
  encoder_.stream.pending_reset.reset();
  ::testing::internal::CaptureStderr();
  auto packet = wrap(annex_b({kVps, kSps, kPps, kIdr}), 9);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(packet && packet->has_value());
  EXPECT_FALSE((*packet)->reported_reset);
  const Parsed parsed = parse((*packet)->bytes);
  EXPECT_EQ(parsed.header.find("diagnostics"), std::string::npos);
  EXPECT_NE(parsed.header.find("\"reset\":true"), std::string::npos);
  EXPECT_EQ(parsed.boxes.size(), 4u);
}

// The desktop program has no console: the reset line goes to the sink it directed, and only
// there.
TEST_F(VideoPacketTest, TheResetLineGoesToTheDirectedSink) {
  // While this recorder exists, the reset line goes to it instead of stderr, as one line without
  // the newline that stderr gets.
  platform::DiagnosticsRecorder recorder;
  ::testing::internal::CaptureStderr();
  auto packet = wrap(annex_b({kVps, kSps, kPps, kIdr}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(packet && packet->has_value());
  const std::vector<std::string> lines = recorder.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("CORVANE_MEDIA_RESET {\"version\":1,", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

TEST_F(VideoPacketTest, SoftwareStandInSaysHardwareFalse) {
  // The hardware flag goes into the header as the encoder record holds it.
  encoder_.hardware = false;
  ::testing::internal::CaptureStderr();
  auto packet = wrap(annex_b({kVps, kSps, kPps, kIdr}), 0);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(packet && packet->has_value());
  EXPECT_NE(parse((*packet)->bytes).header.find("\"hardware\":false"), std::string::npos);
}

TEST_F(VideoPacketTest, RefusalsThatEndTheEncoder) {
  // These refusals come back as errors, unlike the empty optionals of skipped samples.
  encoder_.width = 1;
  auto bad_size = wrap(annex_b({kVps, kSps, kPps, kIdr}), 0);
  ASSERT_FALSE(bad_size);
  EXPECT_EQ(bad_size.error_text(), "HEVC 尺寸无效");

  // Reassigning from new_encoder clears all stream state, so each case starts without stored sets
  // or a pending reset.
  encoder_ = new_encoder(8192, 8194);
  bad_size = wrap(annex_b({kVps, kSps, kPps, kIdr}), 0);
  ASSERT_FALSE(bad_size);
  EXPECT_EQ(bad_size.error_text(), "HEVC 尺寸无效");

  encoder_ = new_encoder(640, 360);
  // A too-short SPS inside an otherwise complete set is refused, not skipped.
  auto short_sps = wrap(annex_b({kVps, "42 01 01 01 60", kPps, kIdr}), 0);
  ASSERT_FALSE(short_sps);
  EXPECT_EQ(short_sps.error_text(), "HEVC 参数集过短");

  encoder_ = new_encoder(640, 360);
  ASSERT_TRUE(wrap(annex_b({kVps, kSps, kPps, kIdr}), 0)->has_value());
  // One below the 32-bit maximum: one more packet fits, and the one after is refused rather than
  // wrapping the sequence.
  encoder_.stream.fragment_sequence = 4'294'967'294;
  ASSERT_TRUE(wrap(annex_b({kTrail}), 1)->has_value());
  auto exhausted = wrap(annex_b({kTrail}), 2);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error_text(), "HEVC 分片序号耗尽");
}

}  // namespace
}  // namespace vantorine
