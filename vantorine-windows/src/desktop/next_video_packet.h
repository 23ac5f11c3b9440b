#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "capture/capture_record.h"
#include "capture/capture_session.h"
#include "capture/frame_source.h"
#include "common/guarded.h"
#include "common/result.h"
#include "contracts/desktop_services.h"
#include "hevc_engine/encoder_lifecycle.h"

namespace vantorine {

// The encoder's view of a frame snapshot: the same shared pixels, nothing copied per frame.
EncoderFrameSource encoder_frames_from(std::shared_ptr<FrameSource> source);

// `start_hevc_encoder` on the backend's frame snapshot.
Result<EncoderHandle> start_hevc_encoder(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t fps, std::shared_ptr<FrameSource> source,
                                         EncoderGpu choice, EncoderStartReason reason,
                                         const EncoderServices& services);

// The running encoder's media epoch of the packet last taken; absent when no encoder runs,
// nothing was taken yet, or the capture lock is unusable.
std::optional<std::uint64_t> encoder_media_epoch(Guarded<CaptureRecord>& capture);

// The size a restarted encoder gets: the width cap and the even-size rule applied to the latest
// frame's size, so that a screen whose size changed is encoded at its new size; the size found at
// the capture start only while no frame is held.
EvenSize encoder_restart_size(const CaptureRecord& record);

// The body of the "video_packet" request: the next packet (possibly no bytes), or the capture
// check's error. An encoder error becomes the record's media error and an empty reply, and
// restarts the encoder at most once every 5 seconds.
Result<std::vector<std::uint8_t>> next_video_packet(Guarded<CaptureRecord>& capture,
                                                    const DesktopServices& services,
                                                    const EncoderServices& encoder_services);

}  // namespace vantorine
