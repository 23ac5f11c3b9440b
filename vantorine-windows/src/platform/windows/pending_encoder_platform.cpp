#include <windows.h>

#include "platform/encoder_transform.h"
#include "platform/system_error_text.h"

namespace vantorine::platform {
namespace {

// This build has no Media Foundation encoders yet: the start of the media library answers with
// the system's own text for E_NOTIMPL, so a video request reports the encoder as unavailable.
SystemError not_implemented() {
  const auto code = static_cast<std::uint32_t>(E_NOTIMPL);
  std::string text = system_error_text(static_cast<int>(code));
  if (const auto mark = text.rfind(" (os error "); mark != std::string::npos) text.resize(mark);
  return SystemError{code, text, text};
}

class PendingEncoderPlatform final : public EncoderPlatform {
 public:
  SystemStatus initialize_com() override { return {}; }
  void uninitialize_com() override {}
  SystemStatus start_media() override { return not_implemented(); }
  void shutdown_media() override {}
  SystemResult<EncoderActivations> enumerate_video_encoders(std::optional<std::uint64_t>) override {
    return not_implemented();
  }
  std::vector<GraphicsAdapter> graphics_adapters() override { return {}; }
  SystemResult<std::unique_ptr<MediaType>> create_media_type() override {
    return not_implemented();
  }
};

}  // namespace

EncoderPlatform& system_encoder_platform() {
  static PendingEncoderPlatform platform;
  return platform;
}

}  // namespace vantorine::platform
