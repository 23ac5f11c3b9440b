#include "desktop/next_video_packet.h"

#include <chrono>

namespace vantorine {

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

}  // namespace

EncoderFrameSource encoder_frames_from(std::shared_ptr<FrameSource> source) {
  return [source = std::move(source)] { return (*source)(); };
}

Result<EncoderHandle> start_hevc_encoder(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t fps, std::shared_ptr<FrameSource> source,
                                         EncoderGpu choice, EncoderStartReason reason,
                                         const EncoderServices& services) {
  return start_hevc_encoder(width, height, fps, encoder_frames_from(std::move(source)), choice,
                            reason, services);
}

std::optional<std::uint64_t> encoder_media_epoch(Guarded<CaptureRecord>& capture) {
  auto record = capture.lock();
  if (!record || !record->encoder) return std::nullopt;
  return record->encoder->last_epoch;
}

EvenSize encoder_restart_size(const CaptureRecord& record) {
  std::uint32_t width = record.capture_width;
  std::uint32_t height = record.capture_height;
  if (auto latest = record.latest_frame->lock(); latest && latest->held()) {
    if (has_pixels(latest->bgra) && latest->width != 0 && latest->height != 0) {
      width = latest->width;
      height = latest->height;
    } else if (latest->nv12_width != 0 && latest->nv12_height != 0) {
      width = latest->nv12_width;
      height = latest->nv12_height;
    }
  }
  if (width == 0 || height == 0) return {2, 2};
  return even_target_size(record.jpeg_width, width, height);
}

Result<Bytes> next_video_packet(Guarded<CaptureRecord>& capture, const DesktopServices& services,
                                const EncoderServices& encoder_services) {
  auto record = capture.lock();
  if (!record) return make_error("屏幕采集状态锁不可用");
  if (!record->streaming || record->capture_format != "hevc-fmp4") return Bytes{};
  if (Status alive = ensure_capture_session(*record, false, services); !alive.ok()) {
    return alive.error();
  }
  if (!record->encoder) return Bytes{};

  auto popped = pop_encoded_packet(*record->encoder);
  if (popped) {
    if (!popped->has_value()) return Bytes{};
    record->media_error.reset();
    return std::move(**popped);
  }

  const std::string error = popped.error_text();
  record->media_error = "HEVC 编码失败: " + error;
  const platform::MonoTime now = services.clock->now();
  if (record->encoder_restarted_at && now - *record->encoder_restarted_at < 5s) return Bytes{};
  record->encoder_restarted_at = now;
  const EvenSize size = encoder_restart_size(*record);

  if (!record->frame_source) return Bytes{};
  // The failed encoder's thread is joined later, off this request.
  retire_encoder(std::move(record->encoder), record->stopped_encoders);
  record->encoder.reset();
  auto started =
      start_hevc_encoder(size.width, size.height, record->fps, record->frame_source,
                         record->gpu_choice, restart_reason_from_error(error), encoder_services);
  if (started) {
    record->encoder = std::make_shared<EncoderHandle>(std::move(started.value()));
    record->media_error.reset();
  } else {
    record->media_error =
        "HEVC 编码失败: " + error + "; MFT restart failed: " + started.error_text();
  }
  return Bytes{};
}

}  // namespace vantorine
