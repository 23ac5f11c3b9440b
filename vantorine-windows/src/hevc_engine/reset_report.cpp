/*
 * Converts the encoder's one pending reset into a diagnostics record, once. The pending value is
 * removed as it is read, so a second call before another reset returns nothing. The stream's
 * running counters (instance, start reason, drops, overflows) are stamped onto the record.
 */
#include "hevc_engine/reset_report.h"

#include <chrono>

namespace vantorine {

std::optional<ResetDiagnostics> take_reset_diagnostics(MftEncoder& encoder,
                                                       std::uint64_t output_seq,
                                                       std::uint64_t media_epoch,
                                                       platform::MonoTime now) {
  MftStreamState& counters = encoder.stream;
  if (!counters.pending_reset) return std::nullopt;
  // Copied out before the reset() below destroys the stored value.
  const PendingReset reset = *counters.pending_reset;
  counters.pending_reset.reset();
  // Counted before the id is taken, so ids start at 1: the first reported reset gets reset_id 1
  // and the third gets 3.
  counters.resets_emitted += 1;

  ResetDiagnostics record;
  // Copies only the ResetFigures part of the pending reset; trigger_at is used below and not
  // copied.
  static_cast<ResetFigures&>(record) = reset;
  record.version = 1;
  record.encoder_instance = counters.encoder_instance;
  record.encoder_start_reason = counters.encoder_start_reason;
  record.reset_id = counters.resets_emitted;
  record.total_dropped_packets = counters.total_dropped_packets;
  record.overflow_count = counters.overflow_count;
  // Clamped at 0 when the clock reads earlier than the trigger. A trigger 12 ms before `now` gives
  // 12.0.
  record.resync_wait_ms =
      now < reset.trigger_at
          ? 0.0
          : std::chrono::duration<double, std::milli>(now - reset.trigger_at).count();
  record.output_seq = output_seq;
  record.packet_sequence = 1;
  record.media_epoch = media_epoch;
  return record;
}

}  // namespace vantorine
