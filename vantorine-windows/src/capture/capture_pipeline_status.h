#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/guarded.h"

namespace vantorine {

// Which conversion path the capture side runs.
enum class CapturePipeline : std::uint8_t {
  Cpu = 0,          // "cpu-bgra-nv12"
  GpuReadback = 1,  // "gpu-bgra-nv12-cpu-readback"
  CpuFallback = 2,  // "cpu-bgra-nv12-fallback"
};

std::string_view capture_pipeline_word(CapturePipeline pipeline);

// Conversion path and counters of the capture side, shared by the capture record, the capture
// thread and every frame source. Reported as "mediaPipeline".
struct CapturePipelineStatus {
  std::optional<std::string> last_gpu_error;
  std::optional<std::string> last_capture_error;
  std::optional<nlohmann::json> wgc_startup;
  std::uint64_t gpu_fallback_count = 0;
  std::uint64_t capture_restart_count = 0;
  std::uint64_t capture_frame_errors = 0;
  double capture_readback_ms = 0.0;
  double gpu_convert_ms = 0.0;
  double nv12_readback_ms = 0.0;
  bool requested_gpu = false;
  CapturePipeline pipeline = CapturePipeline::Cpu;
};

using SharedPipelineStatus = std::shared_ptr<Guarded<CapturePipelineStatus>>;

inline void add_saturating(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

}  // namespace vantorine
