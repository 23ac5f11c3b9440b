#include "platform/windows/capture/wgc_session_settings.h"

#include <algorithm>

#include "platform/windows/system/com_ptr.h"

namespace vantorine::platform::windows {

std::optional<CaptureOption> apply_wgc_settings(abi::IGraphicsCaptureSession* session,
                                                const CaptureSettings& settings) {
  if (settings.cursor_on) {
    ComPtr<abi::IGraphicsCaptureSession2> cursor;
    if (FAILED(session->QueryInterface(abi::IID_IGraphicsCaptureSession2, cursor.put_void())) ||
        !cursor || FAILED(cursor->put_IsCursorCaptureEnabled(true))) {
      return CaptureOption::Cursor;
    }
  }
  if (settings.border_off) {
    ComPtr<abi::IGraphicsCaptureSession3> border;
    if (FAILED(session->QueryInterface(abi::IID_IGraphicsCaptureSession3, border.put_void())) ||
        !border || FAILED(border->put_IsBorderRequired(false))) {
      return CaptureOption::Border;
    }
  }
  if (settings.min_interval_on) {
    ComPtr<abi::IGraphicsCaptureSession5> interval;
    const abi::TimeSpan span{10'000'000 / std::max<std::int64_t>(settings.fps, 1)};
    if (FAILED(session->QueryInterface(abi::IID_IGraphicsCaptureSession5, interval.put_void())) ||
        !interval || FAILED(interval->put_MinUpdateInterval(span))) {
      return CaptureOption::MinimumUpdateInterval;
    }
  }
  if (settings.dirty_region_on) {
    ComPtr<abi::IGraphicsCaptureSession4> dirty;
    if (FAILED(session->QueryInterface(abi::IID_IGraphicsCaptureSession4, dirty.put_void())) ||
        !dirty || FAILED(dirty->put_DirtyRegionMode(abi::ReportOnly))) {
      return CaptureOption::DirtyRegion;
    }
  }
  return std::nullopt;
}

}  // namespace vantorine::platform::windows
