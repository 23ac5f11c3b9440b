#include "desktop/video_stream.h"

#include <memory>
#include <string>
#include <utility>

#include "capture/capture_session.h"
#include "capture/frame_source.h"

namespace vantorine {
namespace {

// KNOWN LIMIT: the encoder lifecycle (start, stop, packet queue) is not part of this build
// yet. Until it is, every start fails with this text, which the status shows as "mediaError",
// and no packet is ever queued. Only this file changes when it arrives.
Result<std::shared_ptr<EncoderHandle>> start_encoder(std::uint32_t, std::uint32_t, std::uint32_t,
                                                     const std::shared_ptr<FrameSource>&,
                                                     EncoderGpu) {
  return make_error("HEVC 编码器未接入");
}

}  // namespace

void stop_running_encoder(CaptureRecord& capture) {
  capture.encoder.reset();
}

void start_stream_encoder(CaptureRecord& capture, const DesktopServices& services) {
  capture.media_error.reset();
  // Sized from the monitor found at the last capture start, not from the latest frame.
  const EvenSize size =
      even_target_size(capture.jpeg_width, capture.capture_width, capture.capture_height);
  capture.frame_source = std::make_shared<FrameSource>(capture.frame_demand, capture.latest_frame,
                                                       capture.pipeline_status, capture.jpeg_width,
                                                       capture.gpu_pipeline, *services.clock);
  capture.encoder_restarted_at.reset();
  auto started =
      start_encoder(size.width, size.height, capture.fps, capture.frame_source, capture.gpu_choice);
  // The new encoder, when there is one, already runs; the old one only gets its stop flag.
  stop_running_encoder(capture);
  if (started) {
    capture.encoder = std::move(*started);
  } else {
    capture.media_error = "HEVC 启动失败: " + started.error_text();
  }
}

Result<std::vector<std::uint8_t>> take_video_packet(Guarded<CaptureRecord>& capture,
                                                    const DesktopServices&) {
  auto record = capture.lock();
  if (!record) return make_error("屏幕采集状态锁不可用");
  return std::vector<std::uint8_t>{};
}

std::optional<std::uint64_t> running_encoder_epoch(Guarded<CaptureRecord>&) {
  return std::nullopt;
}

}  // namespace vantorine
