#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "server/websocket/video_format.h"
#include "server/websocket/ws_session_state.h"

namespace vantorine {

// The text messages the host sends the browser. Each is one compact JSON object
// whose members, nested ones included, are written in ascending byte order of
// their names (the writer sorts). A backend status object is passed through
// member by member, so what the browser gets is in the same house form whatever
// the backend wrote.

// How many frame requests a browser may have in flight in video mode: the hello's
// "videoPrefetch" capability, and the session's room for frame requests that wait for their
// answer.
inline constexpr std::uint32_t kVideoPrefetch = 3;

// {"capabilities":{...},"formats":[...],"identity":{...},"status":{...},"type":"hello"};
// `identity` is the session identity object as compact JSON text.
std::string hello_message(const JsonValue& status, const std::vector<std::string>& formats,
                          std::string_view identity);

// {"format":...,"type":"stream"}
std::string stream_message(VideoFormat format);

// The reply to "ping": the fresh status with the session's "videoGeneration"
// and "mediaDelivery" set over any members of those names, the ping's client
// time (null when it had none) and the host's wall clock in milliseconds.
std::string status_message(const JsonValue& status, std::optional<std::uint64_t> client_time,
                           std::uint64_t server_time, const WsSessionState& session);

// {"status":...,"type":"waiting"} and {"status":...,"type":"video_wait"}: the
// status unchanged.
std::string waiting_message(const JsonValue& status);
std::string video_wait_message(const JsonValue& status);

// Control taken away without a reason: {"enabled":false,"type":"control"}.
std::string control_off_message();
// The video lease ran out.
std::string control_lease_expired_message();
// The backend refused an input message:
// {"enabled":false,"error":...,"type":"control"}.
std::string control_input_refused_message(std::string_view backend_text);

// The reply to a "control" request.
struct ControlReply {
  bool enabled = false;
  std::uint32_t current_generation = 0;
  std::optional<std::uint32_t> request_id;
  std::optional<std::uint32_t> generation;
  // A refusal: "error", "errorCode", "recoverable".
  struct Refusal {
    std::string error;
    std::string error_code;
    bool recoverable = false;
  };
  std::optional<Refusal> refusal;
};
std::string control_reply_message(const ControlReply& reply);

// {"message":"请先启用控制","type":"input_error"}
std::string input_error_message();

// {"message":...,"type":"error"}: the text with which the session ended.
std::string error_message(std::string_view text);

// Writes a value read by the strict reader back out (numbers as they were
// written).
void write_json_value(JsonWriter& writer, const JsonValue& value);

}  // namespace vantorine
