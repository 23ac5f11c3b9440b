// The queue's overflow rule and its reset bookkeeping, on the record alone and through the
// encoder thread with scripted outputs.

#include "hevc_engine/packet_queue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "encoder_harness.h"
#include "packet_parts.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using platform::MonoTime;

constexpr MonoTime kT0 = MonoTime(std::chrono::seconds(100));

// A queue of `count` packets of `bytes` each, the oldest enqueued 40 ms before kT0.
EncoderOutput queue_of(std::size_t count, std::uint64_t bytes) {
  EncoderOutput output;
  for (std::size_t i = 0; i < count; ++i) {
    output.queue.push_back(QueuedPacket{std::vector<std::uint8_t>(1), 0, kT0 - 40ms + i * 1ms});
  }
  output.queued_bytes = count * bytes;
  output.queued_packets = count;
  output.source_ms = 1.5;
  output.nv12_ms = 2.5;
  output.encode_ms = 9.0;
  output.last_dequeue_at = kT0 - 120ms;
  return output;
}

MftStreamState stream_at_30fps() {
  MftStreamState stream;
  stream.packet_limit = encoder_packet_limit(30);
  stream.key_frame_pending = false;
  stream.pending_reset = PendingReset{{.queue_packet_limit = 7,
                                       .queue_byte_limit = kEncoderByteLimit,
                                       .reset_reason = ResetReason::EncoderStart},
                                      kT0 - 1s};
  return stream;
}

TEST(QueueOverflow, ByPacketCountReplacesTheEncoderStartReset) {
  EncoderOutput output = queue_of(7, 1000);
  MftStreamState stream = stream_at_30fps();
  ASSERT_TRUE(check_queue_overflow(output, stream, 500, 41, 1, kT0));
  ASSERT_TRUE(stream.pending_reset);
  const PendingReset& reset = *stream.pending_reset;
  EXPECT_EQ(reset.reset_reason, ResetReason::QueuePacketLimit);
  EXPECT_EQ(reset.trigger_at, kT0);
  EXPECT_EQ(reset.trigger_output_seq, 41u);
  EXPECT_EQ(reset.queue_packets_before, 7u);
  EXPECT_EQ(reset.queue_bytes_before, 7000u);
  EXPECT_DOUBLE_EQ(reset.queue_oldest_ms, 40.0);
  EXPECT_EQ(reset.queue_packet_limit, 7u);
  EXPECT_EQ(reset.queue_byte_limit, 8'388'608u);
  EXPECT_EQ(reset.encoded_sample_bytes, 500u);
  EXPECT_EQ(reset.in_flight, 1u);
  EXPECT_DOUBLE_EQ(reset.dequeue_gap_ms, 120.0);
  EXPECT_EQ(reset.source_ms, 1.5);
  EXPECT_EQ(reset.nv12_ms, 2.5);
  EXPECT_EQ(reset.encode_ms, 9.0);
  EXPECT_EQ(reset.dropped_packets, 7u);
  EXPECT_EQ(reset.coalesced_overflows, 1u);
  EXPECT_EQ(reset.skipped_until_keyframe, 0u);
  EXPECT_EQ(stream.overflow_count, 1u);
  EXPECT_EQ(stream.total_dropped_packets, 7u);
  EXPECT_TRUE(stream.key_frame_pending);
  EXPECT_TRUE(output.queue.empty());
  EXPECT_EQ(output.queued_bytes, 0u);
}

TEST(QueueOverflow, ByteLimitIsFourKibibytesBelowTheReportedLimit) {
  struct Case {
    std::uint64_t queued_bytes, sample_bytes;
    bool overflows;
  };
  const Case cases[] = {
      {8'384'000, 600, true},   // 8,384,600: below the reported 8,388,608, above the rule
      {8'383'912, 600, false},  // exactly 8,384,512 still fits
      {8'383'913, 600, true},
      {0, 8'384'513, true},  // a single sample too large for an empty queue
  };
  for (const Case& c : cases) {
    EncoderOutput output = queue_of(2, 0);
    output.queued_bytes = c.queued_bytes;
    MftStreamState stream = stream_at_30fps();
    EXPECT_EQ(check_queue_overflow(output, stream, c.sample_bytes, 9, 0, kT0), c.overflows)
        << c.queued_bytes << " + " << c.sample_bytes;
    if (c.overflows) {
      EXPECT_EQ(stream.pending_reset->reset_reason, ResetReason::QueueByteLimit);
    } else {
      EXPECT_EQ(stream.pending_reset->reset_reason, ResetReason::EncoderStart);
      EXPECT_EQ(output.queue.size(), 2u);
      EXPECT_FALSE(stream.key_frame_pending);
    }
  }
}

TEST(QueueOverflow, OverflowsBeforeTheKeyFrameMergeIntoOneReset) {
  EncoderOutput output = queue_of(7, 1000);
  MftStreamState stream = stream_at_30fps();
  // Both limits at once.
  EncoderOutput both = queue_of(7, 1'200'000);
  MftStreamState both_stream = stream_at_30fps();
  ASSERT_TRUE(check_queue_overflow(both, both_stream, 100, 1, 0, kT0));
  EXPECT_EQ(both_stream.pending_reset->reset_reason, ResetReason::QueueBothLimits);

  // By count, then by bytes: one record, both kinds, both drops.
  ASSERT_TRUE(check_queue_overflow(output, stream, 500, 41, 0, kT0));
  output = queue_of(3, 2'790'000);
  ASSERT_TRUE(check_queue_overflow(output, stream, 20'000, 45, 0, kT0 + 100ms));
  const PendingReset& reset = *stream.pending_reset;
  EXPECT_EQ(reset.reset_reason, ResetReason::QueueBothLimits);
  EXPECT_EQ(reset.coalesced_overflows, 2u);
  EXPECT_EQ(reset.dropped_packets, 10u);
  EXPECT_EQ(reset.trigger_output_seq, 41u);  // the first overflow's moment stays
  EXPECT_EQ(reset.trigger_at, kT0);
  EXPECT_EQ(stream.overflow_count, 2u);
  EXPECT_EQ(stream.total_dropped_packets, 10u);

  // The same kind twice keeps its reason.
  MftStreamState same = stream_at_30fps();
  EncoderOutput first = queue_of(7, 10);
  EncoderOutput second = queue_of(7, 10);
  ASSERT_TRUE(check_queue_overflow(first, same, 10, 1, 0, kT0));
  ASSERT_TRUE(check_queue_overflow(second, same, 10, 2, 0, kT0));
  EXPECT_EQ(same.pending_reset->reset_reason, ResetReason::QueuePacketLimit);
  EXPECT_EQ(same.pending_reset->coalesced_overflows, 2u);

  // With no reset pending at all, an overflow starts a new one.
  MftStreamState none = stream_at_30fps();
  none.pending_reset.reset();
  EncoderOutput full = queue_of(7, 10);
  ASSERT_TRUE(check_queue_overflow(full, none, 10, 3, 0, kT0));
  EXPECT_EQ(none.pending_reset->coalesced_overflows, 1u);
}

TEST(FlowControl, HoldsFromTheBudgetOrFourMebibytes) {
  struct Case {
    std::size_t queued;
    std::uint64_t bytes_each, in_flight;
    bool held;
  };
  const Case cases[] = {
      {5, 10, 0, false}, {6, 10, 0, true},        {5, 10, 1, true},
      {4, 10, 1, false}, {1, 4'194'304, 0, true}, {2, 2'097'151, 0, false},
  };
  for (const Case& c : cases) {
    EncoderOutput output = queue_of(c.queued, c.bytes_each);
    bool watchdog_reset = false;
    EXPECT_EQ(flow_control_pass(output, 7, c.in_flight, kT0, kT0 - 5ms, watchdog_reset), c.held)
        << c.queued << " queued, " << c.in_flight << " in flight";
    EXPECT_EQ(output.capture_backpressured, c.held);
    EXPECT_EQ(output.capture_pause_count, c.held ? 1u : 0u);
    EXPECT_EQ(watchdog_reset, c.held && c.in_flight == 0);
    EXPECT_EQ(output.flow_packet_budget, 6u);
    EXPECT_EQ(output.encoder_in_flight, c.in_flight);
  }
  // A second held pass counts the pause time, not a second pause.
  EncoderOutput output = queue_of(6, 10);
  bool watchdog_reset = false;
  flow_control_pass(output, 7, 0, kT0, kT0, watchdog_reset);
  flow_control_pass(output, 7, 0, kT0 + 30ms, kT0, watchdog_reset);
  EXPECT_EQ(output.capture_pause_count, 1u);
  EXPECT_DOUBLE_EQ(output.capture_paused_ms, 30.0);
  EXPECT_EQ(output.watchdog_at, kT0 + 30ms);
}

// Annex-B sample of one picture unit with a payload of `size` bytes (no zero bytes in it).
std::vector<std::uint8_t> picture_of(std::size_t size, bool key) {
  std::vector<std::uint8_t> sample = {0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x26 : 0x02), 1};
  sample.resize(sample.size() + size, 0x55);
  return sample;
}

platform::OutputResult output_at(std::int64_t index, std::vector<std::uint8_t> bytes) {
  platform::OutputResult result;
  result.kind = platform::OutputResult::Kind::Sample;
  result.sample.bytes = std::move(bytes);
  result.sample.sample_time = index * 333'333;
  return result;
}

class QueueOverflowThread : public testing::EncoderHarness {};

TEST_F(QueueOverflowThread, ByCountWithAnEncoderThatOutrunsItsInput) {
  // Nine samples at once before any input: the eighth packet finds 7 queued and drops them.
  plan.scripted_outputs.push_back(output_at(0, platform::scripted_hevc_sample(true)));
  for (int i = 1; i < 9; ++i) {
    plan.scripted_outputs.push_back(output_at(i, platform::scripted_hevc_sample(false)));
  }
  for (int i = 0; i < 9; ++i) {
    platform::TransformEvent have_output;
    have_output.type = platform::kEventHaveOutput;
    plan.scripted_events.push_back(std::optional<platform::TransformEvent>(have_output));
  }
  // Inputs continue the timeline after the scripted samples.
  plan.make_output = [](const platform::ScriptedInput& in) {
    return platform::OutputSample{platform::scripted_hevc_sample(in.key_frame_forced),
                                  in.sample_time + 9 * 333'333, std::nullopt, in.key_frame_forced};
  };
  // No picture until the overflow is seen, so that no input's packet comes between.
  frames.set_none();
  auto handle = start();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).overflow_count == 1; }));
  EncoderOutput after = snapshot(*handle);
  EXPECT_TRUE(after.queue.empty());
  EXPECT_EQ(after.total_dropped_packets, 7u);
  EXPECT_TRUE(after.waiting_for_keyframe);

  // The forced key frame of the first input ends the wait with a reset packet that reports the
  // overflow, queued as soon as its sample is out.
  frames.set(64, 64);
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).queued_packets == 1; }));
  auto packet = pop_encoded_packet(*handle);
  ASSERT_TRUE(packet && packet->has_value());
  const auto parts = testing::packet_parts(**packet);
  ASSERT_EQ(parts.boxes.size(), 4u);
  const auto d = nlohmann::json::parse(parts.header)["diagnostics"];
  EXPECT_EQ(d["resetReason"], "queue-packet-limit");
  EXPECT_EQ(d["resetId"], 2);
  EXPECT_EQ(d["queuePacketsBefore"], 7);
  EXPECT_EQ(d["droppedPackets"], 7);
  EXPECT_EQ(d["totalDroppedPackets"], 7);
  EXPECT_EQ(d["overflowCount"], 1);
  EXPECT_EQ(d["coalescedOverflows"], 1);
  EXPECT_EQ(d["triggerOutputSeq"], 7);
  // Samples 7 and 8 were not key pictures and were skipped while waiting.
  EXPECT_EQ(d["skippedUntilKeyframe"], 2);
  EXPECT_EQ(d["outputSeq"], 9);
  EXPECT_EQ(snapshot(*handle).last_reset_reason, ResetReason::QueuePacketLimit);
  EXPECT_EQ(snapshot(*handle).last_reset_id, 2u);
}

TEST_F(QueueOverflowThread, ByBytesAndTheEightMebibytePacketLimit) {
  // A small key frame, then pictures of 4,000,000 and 4,500,000 bytes: the second cannot join
  // the first in the queue.
  plan.make_output = [](const platform::ScriptedInput& in) {
    const std::int64_t slot = in.sample_time / 333'333;
    if (slot == 1 || slot == 2) {
      return platform::OutputSample{picture_of(slot == 1 ? 4'000'000 : 4'500'000, false),
                                    in.sample_time, std::nullopt, false};
    }
    const bool key = slot == 0 || in.key_frame_forced;
    return platform::OutputSample{platform::scripted_hevc_sample(key), in.sample_time, std::nullopt,
                                  key};
  };
  auto handle = start();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 1; }));
  for (int i = 2; i <= 4; ++i) {
    clock.advance(kFrame30);
    ASSERT_TRUE(eventually([&] { return frames.calls() >= i; }));
  }
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).overflow_count == 1; }));
  EXPECT_TRUE(snapshot(*handle).queue.empty());
  // Sample 2 would have held input back, so it waited for sample 3 and overflowed then; both are
  // skipped. Frame 4 is a forced key frame, written as soon as its sample is out.
  clock.advance(kFrame30);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 5; }));
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).queued_packets == 1; }));
  auto packet = pop_encoded_packet(*handle);
  ASSERT_TRUE(packet && packet->has_value()) << (packet ? "" : packet.error_text());
  const auto d = nlohmann::json::parse(testing::packet_parts(**packet).header)["diagnostics"];
  EXPECT_EQ(d["resetReason"], "queue-byte-limit");
  EXPECT_EQ(d["encodedSampleBytes"], 4'500'006);
  EXPECT_EQ(d["queuePacketsBefore"], 2);
  EXPECT_EQ(d["skippedUntilKeyframe"], 2);
  EXPECT_EQ(d["triggerOutputSeq"], 2);
  EXPECT_EQ(d["outputSeq"], 4);

  // A key picture larger than a packet may be ends the encoder.
  plan.make_output = [](const platform::ScriptedInput& in) {
    std::vector<std::uint8_t> bytes = platform::scripted_hevc_sample(true);
    const auto big_picture = picture_of(8'400'000, true);
    bytes.insert(bytes.end(), big_picture.begin(), big_picture.end());
    return platform::OutputSample{bytes, in.sample_time, std::nullopt, true};
  };
  handle = make_error("replaced");
  const int calls = frames.calls();
  auto big = start();
  ASSERT_TRUE(big);
  ASSERT_TRUE(eventually([&] { return frames.calls() > calls; }));
  clock.advance(kFrame30);
  ASSERT_TRUE(eventually([&] { return snapshot(*big).stored_error.has_value(); }));
  EXPECT_EQ(*snapshot(*big).stored_error, "HEVC 分片超过 8MiB");
}

}  // namespace
}  // namespace vantorine
