#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "capture/capture_pipeline_status.h"
#include "capture/frame_demand.h"
#include "capture/latest_frame.h"
#include "common/guarded.h"
#include "contracts/source_frame.h"
#include "platform/clock.h"

namespace vantorine {

// The last scaled copy, reused while the capture frame (compared by identity) stays the same.
struct ScaledFrameCache {
  PixelBuffer source;
  std::size_t source_length = 0;
  PixelBuffer scaled;
  std::size_t scaled_length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The frame snapshot handed to a running encoder; callable from the encoder thread without any
// backend mutex.
class FrameSource {
 public:
  FrameSource(SharedFrameDemand frame_demand, SharedLatestFrame latest_frame,
              SharedPipelineStatus pipeline_status, std::uint32_t jpeg_width, bool gpu_pipeline,
              const platform::Clock& clock);
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  std::optional<SourceFrame> operator()() { return frame_snapshot(); }
  std::optional<SourceFrame> frame_snapshot();

 private:
  SharedFrameDemand frame_demand_;
  SharedLatestFrame latest_frame_;
  SharedPipelineStatus pipeline_status_;
  Guarded<ScaledFrameCache> cache_;
  std::uint32_t jpeg_width_;
  bool gpu_pipeline_;
  const platform::Clock& clock_;
};

}  // namespace vantorine
