#pragma once

#include <optional>
#include <string>

namespace vantorine::testing {

// How many video frames Debian's ffmpeg decodes from `file_bytes` (a whole media file, e.g.
// fragmented MP4); nothing when ffmpeg cannot be run or fails on the bytes.
std::optional<int> ffmpeg_decoded_frames(const std::string& file_bytes);

}  // namespace vantorine::testing
