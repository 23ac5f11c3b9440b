/*
 * Starts, stops, retires and reads encoder threads. start_hevc_encoder numbers the attempt, checks
 * the request, seeds the shared EncoderOutput record and launches encoder_thread_main on a named
 * thread. It returns an EncoderHandle that owns the stop flag, the shared record and the join.
 * pop_encoded_packet and encoder_description read that record under its lock, and
 * restart_reason_from_error maps error texts back to a start reason.
 */
#include "hevc_engine/encoder_lifecycle.h"

#include <atomic>
#include <chrono>

#include "hevc_engine/packet_queue.h"

namespace vantorine {

namespace {

using namespace std::chrono_literals;

// Process-wide counter shared by every start; it begins at 1 and only grows.
std::atomic<std::uint64_t> next_encoder_instance{1};

}  // namespace

std::uint64_t peek_next_encoder_instance() {
  return next_encoder_instance.load();
}

Result<EncoderHandle> start_hevc_encoder(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t fps, EncoderFrameSource source,
                                         EncoderGpu choice, EncoderStartReason reason,
                                         const EncoderServices& services) {
  // Taken before validation, so a refused start still uses up a number.
  const std::uint64_t instance = next_encoder_instance.fetch_add(1);
  // Width must be even and between 2 and 8192, height even and at most 8192, fps between 1 and 60.
  // For example, 1921x1080 is refused because of its odd width.
  if (width < 2 || width > 8192 || fps < 1 || fps > 60 || height > 8192 || width % 2 != 0 ||
      height % 2 != 0) {
    return make_error("HEVC 编码尺寸或帧率无效");
  }

  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto output = std::make_shared<Guarded<EncoderOutput>>();
  // Both timestamps start at now, so the 5-second watchdog counts from the start rather than from
  // a zero time.
  const platform::MonoTime now = services.clock->now();
  {
    auto record = output->lock();
    record->last_output_at = now;
    record->watchdog_at = now;
    record->encoder_instance = instance;
    record->encoder_start_reason = reason;
  }

  EncoderThreadArgs args;
  args.width = width;
  args.height = height;
  args.fps = fps;
  args.source = std::move(source);
  args.choice = choice;
  args.stop_flag = stop_flag;
  args.output = output;
  args.encoder_instance = instance;
  args.reason = reason;
  args.services = services;
  auto ended = std::make_shared<EndFlag>(false);
  auto thread =
      services.threads->start("mf-hevc-encoder", [args = std::move(args), ended]() mutable {
        encoder_thread_main(std::move(args));
        // After the body has let go of the frame source and the shared records.
        ended->store(true, std::memory_order_release);
      });
  if (!thread) return make_error("无法启动 HEVC 编码线程: " + thread.error_text());
  return EncoderHandle(std::move(stop_flag), std::move(output), std::move(thread.value()),
                       std::move(ended), *services.clock);
}

void stop_encoder(EncoderHandle& handle) {
  handle.signal_stop();
}

void retire_encoder(std::shared_ptr<EncoderHandle> encoder, StoppedEncoders& stopped) {
  // Dropping an entry whose thread has already ended joins it without waiting for a drain; null
  // entries are removed too.
  std::erase_if(stopped, [](const std::shared_ptr<EncoderHandle>& old) {
    return !old || old->thread_ended();
  });
  if (!encoder) return;
  stop_encoder(*encoder);
  stopped.push_back(std::move(encoder));
}

Result<std::optional<std::vector<std::uint8_t>>> pop_encoded_packet(EncoderHandle& handle) {
  auto output = handle.output()->lock();
  if (!output) return make_error(kEncoderOutputUnusable);
  // A stored error takes precedence over queued packets, so packets still queued behind it are
  // never handed out.
  if (output->stored_error) return make_error(*output->stored_error);
  const platform::MonoTime now = handle.clock().now();
  if (!output->queue.empty()) {
    QueuedPacket next = std::move(output->queue.front());
    output->queue.pop_front();
    // queue_ms is how long this packet waited. dequeue_gap_ms is 0 on the first pop, and otherwise
    // the time since the previous pop.
    output->queue_ms = elapsed_ms(next.enqueued_at, now);
    output->dequeue_gap_ms =
        output->last_dequeue_at ? elapsed_ms(*output->last_dequeue_at, now) : 0;
    output->last_dequeue_at = now;
    output->queued_packets = output->queue.size();
    output->queued_bytes -= next.packet.size();
    handle.last_epoch = next.media_epoch;
    return std::optional<std::vector<std::uint8_t>>(std::move(next.packet));
  }
  // Checked only when the queue is empty. The thread moves watchdog_at forward on output, so more
  // than 5 s since then means a stalled encoder.
  if (now - output->watchdog_at > 5s) return make_error("HEVC 编码器超过 5 秒没有输出");
  return std::optional<std::vector<std::uint8_t>>();
}

std::optional<std::string> encoder_description(const EncoderHandle& handle) {
  auto output = handle.output()->lock();
  if (!output) return std::nullopt;
  return output->description;
}

// Matches substrings of the texts that the encoder thread and pop_encoded_packet produce; any
// other text counts as an encoder error.
EncoderStartReason restart_reason_from_error(std::string_view error) {
  if (error.find("超过 5 秒没有输出") != std::string_view::npos) {
    return EncoderStartReason::RestartNoOutput;
  }
  if (error.find("采集尺寸发生变化") != std::string_view::npos) {
    return EncoderStartReason::RestartCaptureSize;
  }
  return EncoderStartReason::RestartEncoderError;
}

}  // namespace vantorine
