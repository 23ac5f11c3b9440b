/*
 * Checks how the reset reasons map to words, the two JSON text forms of a ResetDiagnostics record
 * and its nlohmann::json value, and take_reset_diagnostics. The reset line keeps the fields in
 * declaration order, while the sorted text and the value order keys ascending.
 * take_reset_diagnostics consumes an encoder's pending reset, adds the stream's counters and the
 * call's sequence and epoch, numbers the reset per encoder and measures the wait since the pending
 * reset's time.
 */
#include "contracts/reset_diagnostics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "hevc_engine/mft_encoder.h"
#include "hevc_engine/reset_report.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;

// Enum values 0..5 and 0..3 map to these words in both directions. Lookup is case-sensitive, and
// an unknown word gives an empty result.
TEST(ReasonWords, RoundTripAndTable) {
  const char* start_words[] = {"unspecified",          "stream-begin",          "restart-no-output",
                               "restart-capture-size", "restart-encoder-error", "probe"};
  for (std::uint8_t i = 0; i < 6; ++i) {
    EXPECT_EQ(encoder_start_reason_word(static_cast<EncoderStartReason>(i)), start_words[i]);
    EXPECT_EQ(encoder_start_reason_from_word(start_words[i]), static_cast<EncoderStartReason>(i));
  }
  const char* reset_words[] = {"encoder-start", "queue-packet-limit", "queue-byte-limit",
                               "queue-both-limits"};
  for (std::uint8_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reset_reason_word(static_cast<ResetReason>(i)), reset_words[i]);
    EXPECT_EQ(reset_reason_from_word(reset_words[i]), static_cast<ResetReason>(i));
  }
  EXPECT_FALSE(encoder_start_reason_from_word("Stream-begin"));
  EXPECT_FALSE(reset_reason_from_word("queue-limit"));
}

// Every field is set. NaN checks that a missing gap is written as null, 0.0 and 3.0 check that
// whole doubles keep ".0", and 16.666666666666668 checks that the shortest round-trip digits are
// written.
ResetDiagnostics sample_record() {
  ResetDiagnostics r;
  r.encoder_instance = 3;
  r.encoder_start_reason = EncoderStartReason::RestartNoOutput;
  r.reset_id = 2;
  r.reset_reason = ResetReason::QueueBothLimits;
  r.queue_packets_before = 7;
  r.queue_bytes_before = 8384000;
  r.queue_oldest_ms = 250.5;
  r.queue_packet_limit = 7;
  r.queue_byte_limit = 8388608;
  r.encoded_sample_bytes = 600;
  r.dropped_packets = 11;
  r.total_dropped_packets = 12;
  r.overflow_count = 3;
  r.coalesced_overflows = 2;
  r.skipped_until_keyframe = 4;
  r.resync_wait_ms = 0.0;
  r.trigger_output_seq = 41;
  r.output_seq = 45;
  r.packet_sequence = 1;
  r.media_epoch = 1700000001500;
  r.in_flight = 2;
  r.dequeue_gap_ms = std::numeric_limits<double>::quiet_NaN();
  r.source_ms = 1.25;
  r.nv12_ms = 3.0;
  r.encode_ms = 16.666666666666668;
  return r;
}

TEST(ResetDiagnosticsText, DeclarationOrderForTheResetLine) {
  // "version":1 leads the text even though sample_record never sets it.
  EXPECT_EQ(reset_diagnostics_json(sample_record()),
            "{\"version\":1,\"encoderInstance\":3,\"encoderStartReason\":\"restart-no-output\","
            "\"resetId\":2,\"resetReason\":\"queue-both-limits\",\"queuePacketsBefore\":7,"
            "\"queueBytesBefore\":8384000,\"queueOldestMs\":250.5,\"queuePacketLimit\":7,"
            "\"queueByteLimit\":8388608,\"encodedSampleBytes\":600,\"droppedPackets\":11,"
            "\"totalDroppedPackets\":12,\"overflowCount\":3,\"coalescedOverflows\":2,"
            "\"skippedUntilKeyframe\":4,\"resyncWaitMs\":0.0,\"triggerOutputSeq\":41,"
            "\"outputSeq\":45,\"packetSequence\":1,\"mediaEpoch\":1700000001500,\"inFlight\":2,"
            "\"dequeueGapMs\":null,\"sourceMs\":1.25,\"nv12Ms\":3.0,"
            "\"encodeMs\":16.666666666666668}");
}

TEST(ResetDiagnosticsText, AscendingKeyOrderForTheHeader) {
  const std::string sorted =
      "{\"coalescedOverflows\":2,\"dequeueGapMs\":null,\"droppedPackets\":11,"
      "\"encodeMs\":16.666666666666668,\"encodedSampleBytes\":600,\"encoderInstance\":3,"
      "\"encoderStartReason\":\"restart-no-output\",\"inFlight\":2,"
      "\"mediaEpoch\":1700000001500,\"nv12Ms\":3.0,\"outputSeq\":45,\"overflowCount\":3,"
      "\"packetSequence\":1,\"queueByteLimit\":8388608,\"queueBytesBefore\":8384000,"
      "\"queueOldestMs\":250.5,\"queuePacketLimit\":7,\"queuePacketsBefore\":7,\"resetId\":2,"
      "\"resetReason\":\"queue-both-limits\",\"resyncWaitMs\":0.0,\"skippedUntilKeyframe\":4,"
      "\"sourceMs\":1.25,\"totalDroppedPackets\":12,\"triggerOutputSeq\":41,\"version\":1}";
  EXPECT_EQ(reset_diagnostics_sorted_json(sample_record()), sorted);

  // The value form carries the same members and numbers (a JSON map sorts them the same way).
  const nlohmann::json value = reset_diagnostics_value(sample_record());
  // 26 members: version plus the 25 fields sample_record sets.
  EXPECT_EQ(value.size(), 26u);
  // nlohmann::json's default object keeps keys in a sorted map, so its dump matches the sorted
  // text once that text is parsed.
  EXPECT_EQ(value.dump(), nlohmann::json::parse(sorted).dump());
  EXPECT_TRUE(value["dequeueGapMs"].is_null());
  EXPECT_TRUE(value["nv12Ms"].is_number_float());
}

TEST(TakeResetDiagnostics, TurnsThePendingResetIntoTheRecord) {
  const platform::MonoTime t0 = platform::MonoTime(1000s);
  MftEncoder encoder;
  MftStreamState& counters = encoder.stream;
  counters.encoder_instance = 9;
  counters.encoder_start_reason = EncoderStartReason::StreamBegin;
  counters.overflow_count = 2;
  counters.total_dropped_packets = 13;
  std::optional<PendingReset>& pending = counters.pending_reset;
  // With no pending reset nothing is produced and the emitted count stays 0.
  EXPECT_FALSE(take_reset_diagnostics(encoder, 1, 2, t0));
  EXPECT_EQ(counters.resets_emitted, 0u);

  // Every figure the reset recorded reaches the record unchanged.
  const ResetFigures figures{.trigger_output_seq = 40,
                             .queue_packets_before = 7,
                             .queue_bytes_before = 9000,
                             .queue_oldest_ms = 120.0,
                             .queue_packet_limit = 7,
                             .queue_byte_limit = kEncoderByteLimit,
                             .encoded_sample_bytes = 500,
                             .in_flight = 1,
                             .dequeue_gap_ms = 90.0,
                             .source_ms = 1.0,
                             .nv12_ms = 2.0,
                             .encode_ms = 3.0,
                             .dropped_packets = 13,
                             .coalesced_overflows = 2,
                             .skipped_until_keyframe = 5,
                             .reset_reason = ResetReason::QueueBothLimits};
  pending = PendingReset{figures, t0};
  // The wait is now minus the pending time, so 1500 us gives resync_wait_ms 1.5. reset_id is the
  // emitted count after this reset, 1. The output sequence 48 and media epoch 777 come from the
  // call's arguments.
  const auto record = take_reset_diagnostics(encoder, 48, 777, t0 + 1500us);
  ASSERT_TRUE(record);
  EXPECT_FALSE(pending);
  EXPECT_EQ(counters.resets_emitted, 1u);

  ResetDiagnostics expected;
  // Copies the figures into the ResetFigures base of the expected record, so only the fields the
  // encoder and the call add are set below.
  static_cast<ResetFigures&>(expected) = figures;
  expected.version = 1;
  expected.encoder_instance = 9;
  expected.encoder_start_reason = EncoderStartReason::StreamBegin;
  expected.reset_id = 1;
  expected.total_dropped_packets = 13;
  expected.overflow_count = 2;
  expected.resync_wait_ms = 1.5;
  expected.output_seq = 48;
  expected.packet_sequence = 1;
  expected.media_epoch = 777;
  EXPECT_EQ(*record, expected);

  // The next reset of the same encoder counts on; a clock that went backwards waits 0 ms.
  pending = PendingReset{{}, t0 + 10s};
  // The pending time (t0 + 10 s) is later than now (t0); the negative wait is clamped to 0, and
  // the id goes on to 2.
  const auto second = take_reset_diagnostics(encoder, 60, 0, t0);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->reset_id, 2u);
  EXPECT_EQ(second->resync_wait_ms, 0.0);
}

}  // namespace
}  // namespace vantorine
