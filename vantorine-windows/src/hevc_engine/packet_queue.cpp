/*
 * Bounds the encoder's output queue. flow_control_pass runs each loop pass to decide whether
 * capture input is held back and to account paused time. check_queue_overflow runs before a sample
 * is wrapped; when the queue is full by count or bytes, it drops the whole queue, records or
 * merges a pending reset, and forces a key frame. Both write EncoderOutput and expect the output
 * lock held.
 */
#include "hevc_engine/packet_queue.h"

#include <chrono>
#include <limits>

namespace vantorine {

double elapsed_ms(platform::MonoTime from, platform::MonoTime to) {
  // A clock reading earlier than the start counts as no time rather than a negative span.
  if (to < from) return 0.0;
  return std::chrono::duration<double, std::milli>(to - from).count();
}

bool input_held_back(std::uint64_t queued_packets, std::uint64_t queued_bytes,
                     std::uint64_t in_flight, std::uint64_t packet_limit) {
  // A saturating sum, so a huge in-flight count cannot wrap around to a small occupancy.
  const std::uint64_t occupied =
      queued_packets > std::numeric_limits<std::uint64_t>::max() - in_flight
          ? std::numeric_limits<std::uint64_t>::max()
          : queued_packets + in_flight;
  // Holds back one below the limit: with a limit of 7, four queued plus two in flight gives 6,
  // which is held.
  return occupied >= packet_limit - 1 || queued_bytes >= kFlowControlBytes;
}

bool flow_control_pass(EncoderOutput& output, std::uint64_t packet_limit, std::uint64_t in_flight,
                       platform::MonoTime now, platform::MonoTime previous_pass,
                       bool& watchdog_reset) {
  watchdog_reset = false;
  // The interval since the previous pass is charged to the held state left by that pass, before
  // this pass decides anew.
  if (output.capture_backpressured) output.capture_paused_ms += elapsed_ms(previous_pass, now);
  const std::uint64_t budget = packet_limit - 1;
  const bool held =
      input_held_back(output.queue.size(), output.queued_bytes, in_flight, packet_limit);
  if (held) {
    // Counts entries into the held state, not passes spent in it.
    if (!output.capture_backpressured) output.capture_pause_count += 1;
    output.capture_backpressured = true;
    if (in_flight == 0) {
      // Nothing can come out while nothing goes in: the silence is ours, not the encoder's.
      output.watchdog_at = now;
      watchdog_reset = true;
    }
  } else {
    output.capture_backpressured = false;
  }
  // Published so readers of the output see the flow figures of the latest pass.
  output.encoder_in_flight = in_flight;
  output.flow_packet_budget = budget;
  return held;
}

bool check_queue_overflow(EncoderOutput& output, MftStreamState& stream, std::uint64_t sample_bytes,
                          std::uint64_t trigger_output_seq, std::uint64_t in_flight,
                          platform::MonoTime now) {
  const std::uint64_t queued = output.queue.size();
  const bool by_count = queued >= stream.packet_limit;
  // The byte test includes the sample about to be wrapped, while the count test looks only at what
  // is already queued.
  const bool by_bytes = output.queued_bytes + sample_bytes > kQueueOverflowBytes;
  if (!by_count && !by_bytes) return false;
  const ResetReason reason = by_count && by_bytes ? ResetReason::QueueBothLimits
                             : by_count           ? ResetReason::QueuePacketLimit
                                                  : ResetReason::QueueByteLimit;

  stream.overflow_count += 1;
  stream.total_dropped_packets += queued;
  // A new record replaces an absent or encoder-start reset. Any other pending reset absorbs this
  // overflow, keeping the trigger time and queue snapshot of the first one.
  if (!stream.pending_reset || stream.pending_reset->reset_reason == ResetReason::EncoderStart) {
    PendingReset reset;
    reset.trigger_at = now;
    reset.trigger_output_seq = trigger_output_seq;
    reset.queue_packets_before = queued;
    reset.queue_bytes_before = output.queued_bytes;
    // Age of the oldest queued packet; 0 when the queue is already empty.
    reset.queue_oldest_ms = queued == 0 ? 0.0 : elapsed_ms(output.queue.front().enqueued_at, now);
    reset.queue_packet_limit = stream.packet_limit;
    reset.queue_byte_limit = stream.byte_limit;
    reset.encoded_sample_bytes = sample_bytes;
    reset.in_flight = in_flight;
    reset.dequeue_gap_ms = output.last_dequeue_at ? elapsed_ms(*output.last_dequeue_at, now) : 0.0;
    reset.source_ms = output.source_ms;
    reset.nv12_ms = output.nv12_ms;
    reset.encode_ms = output.encode_ms;
    reset.dropped_packets = queued;
    reset.coalesced_overflows = 1;
    reset.skipped_until_keyframe = 0;
    reset.reset_reason = reason;
    stream.pending_reset = reset;
  } else {
    PendingReset& pending = *stream.pending_reset;
    // When merged overflows hit different limits, the reason becomes both limits.
    if (pending.reset_reason != reason) pending.reset_reason = ResetReason::QueueBothLimits;
    pending.dropped_packets += queued;
    pending.coalesced_overflows += 1;
  }

  // Every queued packet is dropped, and output waits for a key frame, because only such a picture
  // lets a decoder resume.
  output.queue.clear();
  output.queued_bytes = 0;
  output.queued_packets = 0;
  stream.key_frame_pending = true;
  return true;
}

}  // namespace vantorine
