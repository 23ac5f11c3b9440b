#pragma once

#include <cstdint>

#include "hevc_engine/encoder_output.h"
#include "hevc_engine/mft_encoder.h"
#include "platform/clock.h"

namespace vantorine {

// The queue overflows when the queued bytes plus the new sample exceed this: 4,096 bytes below
// the reported byte limit, room for the packet's header.
inline constexpr std::uint64_t kQueueOverflowBytes = 8'384'512;
// Input is held back from this many queued bytes on.
inline constexpr std::uint64_t kFlowControlBytes = 4'194'304;

// Input is held back while queued packets plus frames in flight reach the packet limit minus one,
// or while 4 MiB are queued.
bool input_held_back(std::uint64_t queued_packets, std::uint64_t queued_bytes,
                     std::uint64_t in_flight, std::uint64_t packet_limit);

// The flow-control step of one loop pass of the encoder thread, under the output lock: counts
// the time input was held back since the previous pass, decides whether input is held back now
// (queued packets plus frames in flight reach the packet limit minus one, or 4 MiB are queued),
// and publishes the flow counters. Returns true when input is held back. `watchdog_reset` is set
// when the thread's own watchdog must restart (held back with nothing in flight).
bool flow_control_pass(EncoderOutput& output, std::uint64_t packet_limit, std::uint64_t in_flight,
                       platform::MonoTime now, platform::MonoTime previous_pass,
                       bool& watchdog_reset);

// The overflow check before the previous sample (of `sample_bytes` bytes, frame index
// `trigger_output_seq`) is wrapped, under the output lock. On an overflow: counts it, records a
// new pending reset or merges into the pending overflow reset, drops every queued packet and
// makes the encoder wait for a key frame. Returns true on an overflow.
bool check_queue_overflow(EncoderOutput& output, MftStreamState& stream, std::uint64_t sample_bytes,
                          std::uint64_t trigger_output_seq, std::uint64_t in_flight,
                          platform::MonoTime now);

// Milliseconds from `from` to `to` as a float; 0 when `to` is earlier.
double elapsed_ms(platform::MonoTime from, platform::MonoTime to);

}  // namespace vantorine
