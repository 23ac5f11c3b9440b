#include "capture/capture_pipeline_status.h"

namespace vantorine {

std::string_view capture_pipeline_word(CapturePipeline pipeline) {
  switch (pipeline) {
    case CapturePipeline::GpuReadback:
      return "gpu-bgra-nv12-cpu-readback";
    case CapturePipeline::CpuFallback:
      return "cpu-bgra-nv12-fallback";
    case CapturePipeline::Cpu:
      break;
  }
  // Reached by `Cpu` and by any value outside the enum, both of which get the CPU path's word.
  return "cpu-bgra-nv12";
}

}  // namespace vantorine
