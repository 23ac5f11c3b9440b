#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_pipeline_status.h"
#include "capture/frame_demand.h"
#include "capture/latest_frame.h"
#include "contracts/desktop_backend.h"
#include "platform/clock.h"
#include "platform/screen_capture.h"

namespace vantorine {

// The running HEVC encoder's handle; defined by the encoder lifecycle.
class EncoderHandle;
class FrameSource;

// The capture side of the backend, guarded by the capture mutex.
struct CaptureRecord {
  // The running HEVC encoder; null when absent.
  std::shared_ptr<EncoderHandle> encoder;
  // Encoders told to stop whose threads are not joined yet (each may drain for up to 250 ms).
  // Dropping one joins its thread, so requests never drop them under the locks: "end" takes
  // them out and joins them after its locks, the backend's destruction joins the rest.
  std::vector<std::shared_ptr<EncoderHandle>> stopped_encoders;
  std::string capture_format = "jpeg";
  std::optional<std::string> media_error;
  std::optional<platform::MonoTime> quiet_restart_at;
  std::optional<platform::MonoTime> capture_started_at;
  // Why the last capture start failed; cleared by a start that succeeds. Within the restart
  // throttle an announced start is refused with it.
  std::optional<std::string> last_start_error;
  std::optional<platform::MonoTime> encoder_restarted_at;
  SharedPipelineStatus pipeline_status = std::make_shared<Guarded<CapturePipelineStatus>>();
  SharedLatestFrame latest_frame = std::make_shared<Guarded<LatestFrame>>();
  SharedFrameDemand frame_demand = std::make_shared<Guarded<FrameDemand>>();
  std::unique_ptr<platform::CaptureSession> capture_session;
  std::uint32_t capture_width = 0;
  std::uint32_t capture_height = 0;
  std::shared_ptr<FrameSource> frame_source;
  std::uint32_t jpeg_width = 0;
  std::uint32_t fps = 0;
  bool gpu_pipeline = false;
  bool streaming = false;
  EncoderGpu gpu_choice = EncoderGpu::Auto;
  std::uint8_t jpeg_quality = 0;
};

}  // namespace vantorine
