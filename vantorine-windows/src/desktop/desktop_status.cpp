#include "desktop/desktop_status.h"

#include "desktop/desktop_state.h"
#include "desktop/encoder_access.h"
#include "desktop/media_diagnostics.h"

namespace vantorine {
namespace {

constexpr std::string_view kStandbyText = "；HEVC 当前待机，访客请求 HEVC 后启动（不表示编码失败）";

// The last HEVC start failure, else the running encoder's stored error.
nlohmann::json media_error_json(Guarded<CaptureRecord>& capture) {
  auto record = capture.lock();
  if (!record) return nullptr;
  if (record->media_error) return *record->media_error;
  if (!record->encoder) return nullptr;
  const auto stored = encoder_stored_error(*record->encoder);
  if (!stored || !*stored) return nullptr;
  return **stored;
}

nlohmann::json or_null(std::optional<nlohmann::json> value) {
  return value ? std::move(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::optional<std::string> encoder_status_text(Guarded<CaptureRecord>& capture) {
  auto record = capture.lock();
  if (!record) return std::nullopt;
  std::optional<std::string> description;
  if (record->encoder) description = running_encoder_description(*record->encoder);
  if (!description) {
    description = std::string(encoder_gpu_label(record->gpu_choice)) + std::string(kStandbyText);
  }
  std::string_view pipeline = "unknown";
  if (auto status = record->pipeline_status->lock()) {
    pipeline = capture_pipeline_word(status->pipeline);
  }
  std::string text = record->gpu_pipeline ? "GPU-NV12 · " : "CPU default · ";
  text += pipeline;
  text += " · ";
  text += *description;
  return text;
}

nlohmann::json desktop_status_json(DesktopState& state, const ScreenReadiness& screen,
                                   std::string_view format_preference, platform::MonoTime now) {
  nlohmann::json status = nlohmann::json::object();
  status["capture"] = true;
  status["input"] = true;
  status["ready"] = screen.ready;
  status["control"] = state.control_enabled;
  status["displayWidth"] = screen.display_width;
  status["displayHeight"] = screen.display_height;
  status["media"] = state.current_format;
  status["mediaError"] = media_error_json(state.capture);
  const std::optional<std::string> encoder = encoder_status_text(state.capture);
  status["encoder"] = encoder ? nlohmann::json(*encoder) : nlohmann::json(nullptr);
  status["mediaEpoch"] =
      state.media_epoch ? nlohmann::json(*state.media_epoch) : nlohmann::json(nullptr);
  status["mediaPipeline"] = or_null(capture_pipeline_json(state.capture));
  status["mediaTimings"] = or_null(media_timings_json(state.capture, now));
  status["message"] = "";
  status["format"] = format_preference;
  return status;
}

}  // namespace vantorine
