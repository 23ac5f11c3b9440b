#pragma once

#include "capture/capture_record.h"
#include "contracts/desktop_services.h"

namespace vantorine {

// How "begin"/"stream" and "end" start and stop the HEVC encoder ("video_packet" takes its
// packets through `next_video_packet`).

// The video side of "begin"/"stream" with "hevc-fmp4", the caller holding the capture mutex:
// a new frame snapshot for the capture's even size under the width cap, then a new encoder
// ("stream-begin"). The old encoder is told to stop either way. A failed start leaves no
// encoder and says why in "mediaError" ("HEVC 启动失败: {}"); the request itself succeeds.
void start_stream_encoder(CaptureRecord& capture, const DesktopServices& services);

// Tells the running encoder to stop (never waits for it) and moves it to the record's stopped
// encoders, whose threads "end" joins after its locks.
void stop_running_encoder(CaptureRecord& capture);

}  // namespace vantorine
