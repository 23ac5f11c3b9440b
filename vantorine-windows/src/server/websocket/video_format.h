#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorine {

// The picture format of a session. The text form is the only form on the wire, in both
// directions, and the same two texts name the formats in the backend's supported-formats list.
enum class VideoFormat : std::uint8_t { Jpeg = 0, HevcFmp4 = 1 };

// "jpeg" or "hevc-fmp4".
std::string_view video_format_text(VideoFormat format);

// Exact match only: no case folding, no blanks.
std::optional<VideoFormat> video_format_from_text(std::string_view text);

}  // namespace vantorine
