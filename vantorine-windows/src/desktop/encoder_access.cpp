#include "desktop/encoder_access.h"

#include <chrono>

#include "contracts/reset_diagnostics.h"
#include "desktop/next_video_packet.h"
#include "hevc_engine/encoder_lifecycle.h"

namespace vantorine {
namespace {

double milliseconds(platform::MonoTime from, platform::MonoTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

Result<std::shared_ptr<EncoderHandle>> start_stream_encoder_thread(
    std::uint32_t width, std::uint32_t height, std::uint32_t fps,
    std::shared_ptr<FrameSource> source, EncoderGpu choice, EncoderStartReason reason,
    const EncoderServices& services) {
  auto started =
      start_hevc_encoder(width, height, fps, std::move(source), choice, reason, services);
  if (!started) return started.error();
  return std::make_shared<EncoderHandle>(std::move(started.value()));
}

void stop_encoder_thread(std::shared_ptr<EncoderHandle>& encoder,
                         std::vector<std::shared_ptr<EncoderHandle>>& stopped) {
  retire_encoder(std::move(encoder), stopped);
  encoder.reset();
}

std::optional<std::string> running_encoder_description(const EncoderHandle& encoder) {
  return encoder_description(encoder);
}

void write_encoder_figures(const EncoderHandle& encoder, platform::MonoTime now,
                           nlohmann::json& timings) {
  auto output = encoder.output()->lock();
  if (!output) return;
  const EncoderOutput& o = *output;
  timings["sourceMs"] = o.source_ms;
  timings["nv12Ms"] = o.nv12_ms;
  timings["encodeMs"] = o.encode_ms;
  // The encoder's copies of the capture side's figures; the pipeline record overwrites them.
  timings["captureReadbackMs"] = 0.0;
  timings["gpuConvertMs"] = 0.0;
  timings["nv12ReadbackMs"] = 0.0;
  timings["mftInputMs"] = o.mft_input_ms;
  timings["mftOutputMs"] = o.mft_output_ms;
  timings["fmp4WrapMs"] = o.fmp4_wrap_ms;
  timings["queueMs"] = o.queue_ms;
  timings["queuedPackets"] = o.queued_packets;
  timings["queuedBytes"] = o.queued_bytes;
  timings["oldestQueueMs"] = o.queue.empty() ? 0.0 : milliseconds(o.queue.front().enqueued_at, now);
  timings["dequeueGapMs"] = o.dequeue_gap_ms;
  timings["encoderInstance"] = o.encoder_instance;
  timings["encoderStartReason"] = encoder_start_reason_word(o.encoder_start_reason);
  timings["resetsEmitted"] = o.resets_emitted;
  timings["overflowCount"] = o.overflow_count;
  timings["totalDroppedPackets"] = o.total_dropped_packets;
  timings["waitingForKeyframe"] = o.waiting_for_keyframe;
  timings["lastResetReason"] = o.last_reset_reason
                                   ? nlohmann::json(reset_reason_word(*o.last_reset_reason))
                                   : nlohmann::json(nullptr);
  timings["lastResetId"] = o.last_reset_id;
  timings["captureBackpressured"] = o.capture_backpressured;
  timings["capturePauseCount"] = o.capture_pause_count;
  timings["capturePausedMs"] = o.capture_paused_ms;
  timings["captureSkippedSlots"] = o.capture_skipped_slots;
  timings["encoderInFlight"] = o.encoder_in_flight;
  timings["flowPacketBudget"] = o.flow_packet_budget;
  timings["lastOutputAgeMs"] = milliseconds(o.last_output_at, now);
}

std::weak_ptr<const void> encoder_thread_watch(const EncoderHandle& encoder) {
  return std::shared_ptr<const void>(encoder.output());
}

std::optional<std::optional<std::string>> encoder_stored_error(const EncoderHandle& encoder) {
  auto output = encoder.output()->lock();
  if (!output) return std::nullopt;
  return output->stored_error;
}

}  // namespace vantorine
