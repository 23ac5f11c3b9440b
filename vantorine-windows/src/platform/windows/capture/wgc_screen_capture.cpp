// Screen capture of the primary monitor on Windows: the monitor from MonitorFromPoint, its mode
// from EnumDisplaySettingsW, the capability queries and the capture session of Windows Graphics
// Capture.
#include <windows.h>

#include "platform/screen_capture.h"
#include "platform/windows/capture/wgc_capability_queries.h"
#include "platform/windows/capture/wgc_capture_session.h"
#include "platform/windows/system/com_apartment.h"
#include "platform/windows/system/com_error.h"
#include "platform/windows/system/wide_text.h"

namespace vantorine::platform {
namespace {

class WgcScreenCapture final : public ScreenCapture {
 public:
  Outcome<MonitorInfo> primary_monitor() override {
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    if (monitor == nullptr) {
      const DWORD code = GetLastError();
      return windows::com_error(
          HRESULT_FROM_WIN32(code != 0 ? code : ERROR_INVALID_MONITOR_HANDLE));
    }
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    MonitorInfo out;
    // Without its name the monitor is still the primary one; its mode is then read with an
    // empty device name (the current display).
    if (GetMonitorInfoW(monitor, &info)) {
      out.device_name = wide_to_utf8(info.szDevice);
      out.x = info.rcMonitor.left;
      out.y = info.rcMonitor.top;
    }
    return out;
  }

  std::optional<std::uint32_t> display_width(const MonitorInfo& monitor) override {
    auto mode = current_mode(monitor);
    if (!mode) return std::nullopt;
    return static_cast<std::uint32_t>(mode->dmPelsWidth);
  }

  std::optional<std::uint32_t> display_height(const MonitorInfo& monitor) override {
    auto mode = current_mode(monitor);
    if (!mode) return std::nullopt;
    return static_cast<std::uint32_t>(mode->dmPelsHeight);
  }

  Outcome<std::unique_ptr<MtaUsage>> increment_mta_usage() override {
    return windows::increment_mta_usage();
  }

  std::unique_ptr<CaptureCapabilityQueries> capability_queries() override {
    return windows::new_wgc_capability_queries();
  }

  CaptureStart start_capture(const CaptureSettings& settings, FrameCallback on_frame) override {
    return windows::start_wgc_capture(settings, std::move(on_frame));
  }

 private:
  static std::optional<DEVMODEW> current_mode(const MonitorInfo& monitor) {
    const std::wstring name = utf8_to_wide(monitor.device_name);
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(name.empty() ? nullptr : name.c_str(), ENUM_CURRENT_SETTINGS,
                              &mode)) {
      return std::nullopt;
    }
    return mode;
  }
};

}  // namespace

std::shared_ptr<ScreenCapture> new_system_screen_capture() {
  return std::make_shared<WgcScreenCapture>();
}

}  // namespace vantorine::platform
