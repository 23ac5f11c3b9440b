#pragma once

#include <cstdint>

namespace vantorine {

// Why an encoder was started; written as its word in the reset diagnostics.
enum class EncoderStartReason : std::uint8_t {
  Unspecified = 0,
  StreamBegin = 1,
  RestartNoOutput = 2,
  RestartCaptureSize = 3,
  RestartEncoderError = 4,
  Probe = 5,
};

// Why the stream's timeline restarted.
enum class ResetReason : std::uint8_t {
  EncoderStart = 0,
  QueuePacketLimit = 1,
  QueueByteLimit = 2,
  QueueBothLimits = 3,
};

// What a reset records when it happens, which the packet that reports it repeats as it stands:
// the queue it dropped and its limits, the encoder's timings at that moment, and what followed
// until the key frame.
struct ResetFigures {
  std::uint64_t trigger_output_seq = 0;
  std::uint64_t queue_packets_before = 0;
  std::uint64_t queue_bytes_before = 0;
  double queue_oldest_ms = 0;
  std::uint64_t queue_packet_limit = 0;
  std::uint64_t queue_byte_limit = 0;
  std::uint64_t encoded_sample_bytes = 0;
  std::uint64_t in_flight = 0;
  double dequeue_gap_ms = 0;
  double source_ms = 0;
  double nv12_ms = 0;
  double encode_ms = 0;
  std::uint64_t dropped_packets = 0;
  std::uint64_t coalesced_overflows = 0;
  std::uint64_t skipped_until_keyframe = 0;
  ResetReason reset_reason = ResetReason::EncoderStart;

  bool operator==(const ResetFigures&) const = default;
};

}  // namespace vantorine
