#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "contracts/reset_reasons.h"
#include "platform/clock.h"

namespace vantorine {

// A finished packet waiting in the queue, with the "mediaEpoch" of its header.
struct QueuedPacket {
  std::vector<std::uint8_t> packet;
  std::uint64_t media_epoch = 0;
  platform::MonoTime enqueued_at{};
};

// What one encoder thread (the writer) and the backend (the reader) share, behind one mutex.
// The status reply reports these fields as the media timings; times are milliseconds.
struct EncoderOutput {
  std::deque<QueuedPacket> queue;
  // The error that ended the encoder thread; once set it stays.
  std::optional<std::string> stored_error;
  std::optional<std::string> description;
  platform::MonoTime last_output_at{};
  // The 5-second watchdog measures from here: the last output, or the last moment the thread
  // held input back with nothing in flight.
  platform::MonoTime watchdog_at{};
  std::optional<platform::MonoTime> last_dequeue_at;
  double source_ms = 0;
  double nv12_ms = 0;
  double encode_ms = 0;
  double mft_input_ms = 0;
  double mft_output_ms = 0;
  double fmp4_wrap_ms = 0;
  double queue_ms = 0;
  std::uint64_t queued_packets = 0;
  double dequeue_gap_ms = 0;
  std::uint64_t encoder_instance = 0;
  std::uint64_t resets_emitted = 0;
  std::uint64_t overflow_count = 0;
  std::uint64_t total_dropped_packets = 0;
  std::uint64_t last_reset_id = 0;
  std::uint64_t capture_pause_count = 0;
  std::uint64_t capture_skipped_slots = 0;
  double capture_paused_ms = 0;
  std::uint64_t encoder_in_flight = 0;
  std::uint64_t flow_packet_budget = 0;
  EncoderStartReason encoder_start_reason = EncoderStartReason::Unspecified;
  std::optional<ResetReason> last_reset_reason;
  bool waiting_for_keyframe = true;
  bool capture_backpressured = false;
  std::uint64_t queued_bytes = 0;
};

using SharedEncoderOutput = std::shared_ptr<Guarded<EncoderOutput>>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr const char* kEncoderOutputUnusable = "HEVC 输出队列不可用";

}  // namespace vantorine
