#include "desktop/media_diagnostics.h"

#include "desktop/encoder_access.h"

namespace vantorine {
namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json capture_pipeline_record(const CapturePipelineStatus& status) {
  nlohmann::json record = nlohmann::json::object();
  record["requestedBackend"] = status.requested_gpu ? "gpu-nv12" : "cpu";
  record["backend"] = status.pipeline == CapturePipeline::GpuReadback ? "gpu-nv12" : "cpu";
  record["pipeline"] = capture_pipeline_word(status.pipeline);
  record["state"] = status.pipeline == CapturePipeline::CpuFallback ? "fallback" : "active";
  record["buildLabel"] = status.requested_gpu ? "GPU-NV12 experimental v1" : "CPU default";
  record["captureReadbackMs"] = status.capture_readback_ms;
  record["gpuConvertMs"] = status.gpu_convert_ms;
  record["nv12ReadbackMs"] = status.nv12_readback_ms;
  record["gpuFallbackCount"] = status.gpu_fallback_count;
  record["captureRestartCount"] = status.capture_restart_count;
  record["captureFrameErrors"] = status.capture_frame_errors;
  record["lastGpuError"] = optional_text(status.last_gpu_error);
  record["lastCaptureError"] = optional_text(status.last_capture_error);
  record["wgcStartup"] = status.wgc_startup ? *status.wgc_startup : nlohmann::json(nullptr);
  return record;
}

std::optional<nlohmann::json> capture_pipeline_json(Guarded<CaptureRecord>& capture) {
  auto record = capture.lock();
  if (!record) return std::nullopt;
  auto status = record->pipeline_status->lock();
  if (!status) return std::nullopt;
  return capture_pipeline_record(*status);
}

std::optional<nlohmann::json> media_timings_json(Guarded<CaptureRecord>& capture,
                                                 platform::MonoTime now) {
  auto record = capture.lock();
  if (!record) return std::nullopt;
  nlohmann::json timings = nlohmann::json::object();
  if (record->encoder) write_encoder_figures(*record->encoder, now, timings);
  // The capture side's own figures win over the encoder's copies of them.
  if (auto status = record->pipeline_status->lock()) {
    const nlohmann::json pipeline = capture_pipeline_record(*status);
    for (const auto& [key, value] : pipeline.items()) timings[key] = value;
  }
  timings["encoderBackend"] = "media-foundation-hevc-mft";
  return timings;
}

}  // namespace vantorine
