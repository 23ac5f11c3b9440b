#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "contracts/video_header.h"
#include "hevc_engine/mft_encoder.h"
#include "hevc_engine/nal_units.h"
#include "platform/clock.h"

namespace vantorine {

// One finished packet: the 4-byte big-endian header length, the header, then the boxes (the
// initialisation segment first in a reset packet), and the "mediaEpoch" its header carries.
struct WrappedPacket {
  std::vector<std::uint8_t> bytes;
  std::uint64_t media_epoch = 0;
  // The packet reported a reset; the record is the stream's `last_reset`.
  bool reported_reset = false;
};

// Wall-clock milliseconds of fragment time 0 of the current timeline.
std::uint64_t stream_media_epoch(const MftEncoder& encoder);

// Turns one encoded sample (Annex-B) of frame `frame_index`, lasting `duration` in the time scale
// (fps x 1000), into a packet. No packet, and no error, for a sample without a picture, a
// sample before the parameter sets are known, and a non-key sample while a key frame is awaited.
// A reset packet also writes the "CORVANE_MEDIA_RESET" line to standard error.
// Errors end the encoder: "HEVC 参数集过短", "HEVC 参数集过长", "HEVC 尺寸无效", "hvcC 过短",
// "HEVC 分片序号耗尽", "HEVC 头过大".
Result<std::optional<WrappedPacket>> wrap_fmp4_packet(MftEncoder& encoder, ByteView sample,
                                                      std::uint64_t frame_index,
                                                      std::uint32_t duration,
                                                      platform::MonoTime now);

// True when the sample holds a unit of a picture (a type below 32, at least 2 bytes long); a
// sample of parameter sets alone does not.
bool sample_has_picture(ByteView sample);

}  // namespace vantorine
