#include "desktop/video_stream.h"

#include <memory>
#include <string>
#include <utility>

#include "capture/capture_session.h"
#include "capture/frame_source.h"
#include "desktop/encoder_access.h"

namespace vantorine {
namespace {

Result<std::shared_ptr<EncoderHandle>> start_encoder(CaptureRecord& capture,
                                                     EncoderStartReason reason,
                                                     const EncoderServices& services) {
  // Sized from the monitor found at the last capture start, not from the latest frame.
  const EvenSize size =
      even_target_size(capture.jpeg_width, capture.capture_width, capture.capture_height);
  return start_stream_encoder_thread(size.width, size.height, capture.fps, capture.frame_source,
                                     capture.gpu_choice, reason, services);
}

}  // namespace

void stop_running_encoder(CaptureRecord& capture) {
  stop_encoder_thread(capture.encoder, capture.stopped_encoders);
}

void start_stream_encoder(CaptureRecord& capture, const DesktopServices& services) {
  capture.media_error.reset();
  capture.frame_source = std::make_shared<FrameSource>(capture.frame_demand, capture.latest_frame,
                                                       capture.pipeline_status, capture.jpeg_width,
                                                       capture.gpu_pipeline, *services.clock);
  capture.encoder_restarted_at.reset();
  auto started = start_encoder(capture, EncoderStartReason::StreamBegin, services.encoder);
  // The new encoder, when there is one, already runs; the old one only gets its stop flag.
  stop_running_encoder(capture);
  if (started) {
    capture.encoder = std::move(started.value());
  } else {
    capture.media_error = "HEVC 启动失败: " + started.error_text();
  }
}

}  // namespace vantorine
