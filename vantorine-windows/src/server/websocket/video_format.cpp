/*
 * Maps the two formats to and from their wire texts. Any value other than HevcFmp4 prints as jpeg,
 * and unknown text yields no format.
 */
#include "server/websocket/video_format.h"

namespace vantorine {

std::string_view video_format_text(VideoFormat format) {
  return format == VideoFormat::HevcFmp4 ? "hevc-fmp4" : "jpeg";
}

std::optional<VideoFormat> video_format_from_text(std::string_view text) {
  if (text == "jpeg") {
    return VideoFormat::Jpeg;
  }
  if (text == "hevc-fmp4") {
    return VideoFormat::HevcFmp4;
  }
  return std::nullopt;
}

}  // namespace vantorine
