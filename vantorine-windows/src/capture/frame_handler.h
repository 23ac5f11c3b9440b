#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_pipeline_status.h"
#include "capture/frame_buffer_pool.h"
#include "capture/frame_demand.h"
#include "capture/latest_frame.h"
#include "platform/clock.h"
#include "platform/screen_capture.h"

namespace vantorine {

struct FrameHandlerConfig {
  std::chrono::nanoseconds frame_interval{0};
  SharedLatestFrame latest_frame;
  SharedFrameDemand frame_demand;
  SharedPipelineStatus pipeline_status;
  std::uint32_t target_width = 2;
  std::uint32_t target_height = 2;
  bool gpu_pipeline = false;
};

// Turns captured frames into `latest_frame`, on the capture thread, one frame at a time.
class FrameHandler {
 public:
  FrameHandler(FrameHandlerConfig config, const platform::Clock& clock);
  FrameHandler(const FrameHandler&) = delete;
  FrameHandler& operator=(const FrameHandler&) = delete;

  // Never fails the capture: every problem is counted and the frame dropped. A frame that only
  // confirms an unchanged screen moves the latest picture's time on and is not paced.
  void handle_captured_frame(platform::CapturedFrame& frame);

 private:
  bool gpu_path(platform::CapturedFrame& frame, platform::MonoTime now);
  void processor_path(platform::CapturedFrame& frame, platform::MonoTime now);
  void gpu_failed(const std::string& text);

  std::chrono::nanoseconds frame_interval_;
  std::optional<platform::MonoTime> last_accepted_;
  SharedLatestFrame latest_frame_;
  SharedFrameDemand frame_demand_;
  SharedPipelineStatus pipeline_status_;
  std::unique_ptr<platform::Nv12Converter> converter_;
  std::uint32_t target_width_;
  std::uint32_t target_height_;
  bool gpu_requested_;
  bool gpu_active_;
  const platform::Clock& clock_;
  FrameBufferPool bgra_pool_;
  FrameBufferPool nv12_pool_;
};

// "{step} [0x{code}]: {message}", or the null-object text of a step that gave no object.
std::string describe_step_error(const platform::StepError& error);

// Milliseconds as 64-bit floats: whole seconds x 1000 plus nanoseconds / 1,000,000.
double elapsed_ms(std::chrono::nanoseconds elapsed);

}  // namespace vantorine
