#include "desktop/video_stream.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "capture/capture_session.h"
#include "capture/encoder_access.h"
#include "capture/frame_source.h"

namespace vantorine {
namespace {

Result<std::shared_ptr<EncoderHandle>> start_encoder(CaptureRecord& capture,
                                                     EncoderStartReason reason) {
  // Sized from the monitor found at the last capture start, not from the latest frame.
  const EvenSize size =
      even_target_size(capture.jpeg_width, capture.capture_width, capture.capture_height);
  return start_stream_encoder_thread(size.width, size.height, capture.fps, capture.frame_source,
                                     capture.gpu_choice, reason);
}

// At most one encoder restart per 5 seconds, counted in whole seconds.
bool restarted_recently(const CaptureRecord& capture, platform::MonoTime now) {
  return capture.encoder_restarted_at &&
         std::chrono::duration_cast<std::chrono::seconds>(now - *capture.encoder_restarted_at) <
             std::chrono::seconds(5);
}

}  // namespace

void stop_running_encoder(CaptureRecord& capture) {
  stop_encoder_thread(capture.encoder);
}

void start_stream_encoder(CaptureRecord& capture, const DesktopServices& services) {
  capture.media_error.reset();
  capture.frame_source = std::make_shared<FrameSource>(capture.frame_demand, capture.latest_frame,
                                                       capture.pipeline_status, capture.jpeg_width,
                                                       capture.gpu_pipeline, *services.clock);
  capture.encoder_restarted_at.reset();
  auto started = start_encoder(capture, EncoderStartReason::StreamBegin);
  // The new encoder, when there is one, already runs; the old one only gets its stop flag.
  stop_running_encoder(capture);
  if (started) {
    capture.encoder = std::move(started.value());
  } else {
    capture.media_error = "HEVC 启动失败: " + started.error_text();
  }
}

Result<std::vector<std::uint8_t>> take_video_packet(Guarded<CaptureRecord>& guarded,
                                                    const DesktopServices& services) {
  auto record = guarded.lock();
  if (!record) return make_error("屏幕采集状态锁不可用");
  CaptureRecord& capture = *record;
  if (!capture.streaming || capture.capture_format != "hevc-fmp4") {
    return std::vector<std::uint8_t>{};
  }
  if (Status alive = ensure_capture_session(capture, false, services); !alive) {
    return alive.error();
  }
  if (!capture.encoder) return std::vector<std::uint8_t>{};

  auto popped = pop_encoder_packet(*capture.encoder);
  if (popped) {
    if (!popped->has_value()) return std::vector<std::uint8_t>{};
    capture.media_error.reset();
    return std::move(**popped);
  }

  // The browser keeps asking; the error shows in the status, and a new encoder follows at most
  // once every 5 seconds.
  const std::string error = popped.error_text();
  capture.media_error = "HEVC 编码失败: " + error;
  const platform::MonoTime now = services.clock->now();
  if (restarted_recently(capture, now)) return std::vector<std::uint8_t>{};
  capture.encoder_restarted_at = now;
  if (!capture.frame_source) return std::vector<std::uint8_t>{};
  stop_running_encoder(capture);
  auto restarted = start_encoder(capture, encoder_restart_reason(error));
  if (restarted) {
    capture.encoder = std::move(restarted.value());
    capture.media_error.reset();
  } else {
    capture.media_error =
        "HEVC 编码失败: " + error + "; MFT restart failed: " + restarted.error_text();
  }
  return std::vector<std::uint8_t>{};
}

std::optional<std::uint64_t> running_encoder_epoch(Guarded<CaptureRecord>& guarded) {
  auto record = guarded.lock();
  if (!record || !record->encoder) return std::nullopt;
  return encoder_last_epoch(*record->encoder);
}

}  // namespace vantorine
