#pragma once

#include <optional>

#include "platform/screen_capture.h"
#include "platform/windows/system/wgc_abi.h"

namespace vantorine::platform::windows {

// Puts the optional settings that `settings` switches on onto a capture session that has not
// started: the cursor drawn into the frames (IGraphicsCaptureSession2), no border
// (IGraphicsCaptureSession3), dirty regions reported only (IGraphicsCaptureSession4), the
// minimum update interval of 1/fps (IGraphicsCaptureSession5). Secondary windows keep the
// system's default. The first setting that the session lacks the interface for, or refuses,
// is returned; nothing after it is set.
std::optional<CaptureOption> apply_wgc_settings(abi::IGraphicsCaptureSession* session,
                                                const CaptureSettings& settings);

}  // namespace vantorine::platform::windows
