#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "capture/capture_record.h"
#include "common/result.h"
#include "contracts/desktop_services.h"

namespace vantorine {

inline constexpr std::string_view kCaptureRestarting = "屏幕采集正在重启，请稍候";

// Makes sure a capture session runs: returns at once while one is alive, else starts one
// (replacing a dead one). `announce` callers ("begin"/"stream") get a refusal inside the 5-second
// restart throttle (with the cause added when the last start failed); quiet callers (frame and
// packet pulls) get a silent success instead. A start that fails writes a "capture: " line. The
// caller holds the capture mutex.
Status ensure_capture_session(CaptureRecord& record, bool announce,
                              const DesktopServices& services);

// The text of a start that found no primary monitor (on X11: the display cannot be opened).
std::string primary_monitor_error_text(const platform::SystemError& error);

// True while the record's session exists and its thread runs.
bool capture_session_alive(const CaptureRecord& record);

// The even encoder/NV12 size for a picture of `width` x `height` under the width cap.
struct EvenSize {
  std::uint32_t width;
  std::uint32_t height;
};
EvenSize even_target_size(std::uint32_t jpeg_width, std::uint32_t width, std::uint32_t height);

}  // namespace vantorine
