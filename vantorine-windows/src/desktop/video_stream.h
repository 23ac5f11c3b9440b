#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/capture_record.h"
#include "common/guarded.h"
#include "common/result.h"
#include "native/desktop_services.h"

namespace vantorine {

// The dispatcher's only door to the HEVC encoder's lifecycle.

// The video side of "begin"/"stream" with "hevc-fmp4", the caller holding the capture mutex:
// a new frame snapshot for the capture's even size under the width cap, then a new encoder
// ("stream-begin"). The old encoder is told to stop either way. A failed start leaves no
// encoder and says why in "mediaError" ("HEVC 启动失败: {}"); the request itself succeeds.
void start_stream_encoder(CaptureRecord& capture, const DesktopServices& services);

// Tells the running encoder to stop (never waits for it) and forgets it.
void stop_running_encoder(CaptureRecord& capture);

// The "video_packet" reply: the next queued packet, or no bytes.
Result<std::vector<std::uint8_t>> take_video_packet(Guarded<CaptureRecord>& capture,
                                                    const DesktopServices& services);

// The media epoch of the packet last taken from the running encoder.
std::optional<std::uint64_t> running_encoder_epoch(Guarded<CaptureRecord>& capture);

}  // namespace vantorine
