#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "contracts/video_header.h"
#include "server/websocket/ws_session_state.h"

namespace vantorine {

// The "video" text message that announces one packet's fragmented-MP4 bytes, with the members
// in ascending key order: the header's fields, the session's generation, "mediaEpoch" from the
// header or else from its diagnostics, the diagnostics when the header has them, and, for a
// reset packet, the session's delivery diagnostics ("deliveryDiagnostics").
struct VideoMessage {
  std::string text;
  // The compact JSON of the message's "diagnostics" member ("null" when it has none) and of its
  // "deliveryDiagnostics" member (empty when it has none): what the reset line reports.
  std::string diagnostics_json;
  std::string delivery_json;
};

VideoMessage video_message(const VideoHeader& header, const WsSessionState& session,
                           std::size_t media_bytes);

// "CORVANE_VIDEO_RESET generation={} diagnostics={} delivery={}", without its line break.
std::string video_reset_line(const WsSessionState& session, const VideoMessage& message);

}  // namespace vantorine
