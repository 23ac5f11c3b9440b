#include <windows.h>

#include "platform/screen_capture.h"
#include "platform/system_error_text.h"
#include "platform/windows/wide_text.h"

namespace vantorine::platform {
namespace {

// This build has no Windows screen capture yet: every step that would need it answers with the
// system's own text for E_NOTIMPL, so the console host starts, serves and reports the capture
// as unavailable instead of pretending to capture.
SystemError not_implemented() {
  const auto code = static_cast<std::uint32_t>(E_NOTIMPL);
  std::string text = system_error_text(static_cast<int>(code));
  // system_error_text adds " (os error N)"; the capture texts carry the code themselves.
  if (const auto mark = text.rfind(" (os error "); mark != std::string::npos) text.resize(mark);
  return SystemError{code, text, text};
}

class PendingScreenCapture final : public ScreenCapture {
 public:
  Outcome<MonitorInfo> primary_monitor() override { return not_implemented(); }
  std::optional<std::uint32_t> display_width(const MonitorInfo&) override { return std::nullopt; }
  std::optional<std::uint32_t> display_height(const MonitorInfo&) override { return std::nullopt; }
  Outcome<std::unique_ptr<MtaUsage>> increment_mta_usage() override { return not_implemented(); }
  std::unique_ptr<CaptureCapabilityQueries> capability_queries() override { return nullptr; }
  CaptureStart start_capture(const CaptureSettings&, FrameCallback) override {
    return not_implemented();
  }
};

}  // namespace

std::shared_ptr<ScreenCapture> new_system_screen_capture() {
  return std::make_shared<PendingScreenCapture>();
}

}  // namespace vantorine::platform
