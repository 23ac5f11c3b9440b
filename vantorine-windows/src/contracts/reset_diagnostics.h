#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contracts/reset_reasons.h"

namespace vantorine {

std::string_view encoder_start_reason_word(EncoderStartReason reason);
std::optional<EncoderStartReason> encoder_start_reason_from_word(std::string_view word);
std::string_view reset_reason_word(ResetReason reason);
std::optional<ResetReason> reset_reason_from_word(std::string_view word);

// What the packet that restarts the timeline says about why: the figures the reset recorded,
// and what the encoder adds when it reports them. The text form (the reset line) lists the
// members in the order of `kMembers` in reset_diagnostics.cpp; the packet header in ascending
// key order.
struct ResetDiagnostics : ResetFigures {
  std::uint8_t version = 1;
  std::uint64_t encoder_instance = 0;
  EncoderStartReason encoder_start_reason = EncoderStartReason::Unspecified;
  std::uint64_t reset_id = 0;
  std::uint64_t total_dropped_packets = 0;
  std::uint64_t overflow_count = 0;
  double resync_wait_ms = 0;
  std::uint64_t output_seq = 0;
  std::uint32_t packet_sequence = 1;
  std::uint64_t media_epoch = 0;

  bool operator==(const ResetDiagnostics&) const = default;
};

// The bounds the host's packet reader holds a received record to: counters that a browser's
// JavaScript numbers can carry exactly, durations up to one day, and sizes that a sane queue
// can reach.
inline constexpr std::uint64_t kDiagnosticsMaxCounter = 9'007'199'254'740'991;  // 2^53 - 1
inline constexpr double kDiagnosticsMaxMs = 86'400'000.0;
inline constexpr std::uint64_t kDiagnosticsMaxPackets = 10'000;
inline constexpr std::uint64_t kDiagnosticsMaxBytes = 134'217'728;  // 128 MiB

// Compact JSON, members in declaration order: the form of the "CORVANE_MEDIA_RESET" line.
std::string reset_diagnostics_json(const ResetDiagnostics& record);

// Compact JSON, members in ascending byte order of their names: the form inside the packet
// header.
std::string reset_diagnostics_sorted_json(const ResetDiagnostics& record);

// The record as a JSON value, for messages that are built as JSON maps (which write their
// members in ascending key order).
nlohmann::json reset_diagnostics_value(const ResetDiagnostics& record);

}  // namespace vantorine
