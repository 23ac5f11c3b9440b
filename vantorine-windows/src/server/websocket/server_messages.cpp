/*
 * Builds each JSON text message the host sends the browser, using one pattern: begin an object,
 * write its members with a JsonWriter, end it and return the string. write_json_value is the
 * shared recursive copier that lets a backend status pass through unchanged in hello, waiting and
 * video_wait. status_message instead copies the status member by member and puts the session's own
 * delivery figures over it. Two messages are fixed literals rather than writer output.
 */
#include "server/websocket/server_messages.h"

namespace vantorine {
namespace {

void write_status_member(JsonWriter& writer, const JsonValue& status) {
  writer.key("status");
  write_json_value(writer, status);
}

// Shared by waiting_message and video_wait_message, which differ only in their type text, and the
// status is copied whole.
std::string status_carrier(const JsonValue& status, std::string_view type) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  write_status_member(writer, status);
  writer.key("type").string(type);
  writer.end_object();
  return text;
}

}  // namespace

// Arrays and objects recurse into each element or member in stored order, so the recursion depth
// follows the value's nesting. Numbers go out raw from their source text, so 1.50 is not rewritten
// as 1.5.
void write_json_value(JsonWriter& writer, const JsonValue& value) {
  switch (value.kind) {
    case JsonKind::Null:
      writer.null();
      break;
    case JsonKind::Boolean:
      writer.boolean(value.boolean);
      break;
    case JsonKind::Number:
      writer.raw(value.text);
      break;
    case JsonKind::String:
      writer.string(value.text);
      break;
    case JsonKind::Array:
      writer.begin_array();
      for (const JsonValue& element : value.elements) {
        write_json_value(writer, element);
      }
      writer.end_array();
      break;
    case JsonKind::Object:
      writer.begin_object();
      for (const JsonMember& member : value.members) {
        writer.key(member.name);
        write_json_value(writer, member.value);
      }
      writer.end_object();
      break;
  }
}

std::string hello_message(const JsonValue& status, const std::vector<std::string>& formats,
                          std::string_view identity) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("capabilities").begin_object();
  // videoPrefetch is kVideoPrefetch, the same limit the picture lane uses as its room for waiting
  // frame requests, so the offer and the limit the lane keeps come from one constant.
  writer.key("controlProtocol").unsigned_integer(2);
  writer.key("generationEpoch").boolean(true);
  writer.key("videoPrefetch").unsigned_integer(kVideoPrefetch);
  writer.end_object();
  writer.key("formats").begin_array();
  for (const std::string& format : formats) {
    writer.string(format);
  }
  writer.end_array();
  // Written raw, so the caller must pass one complete JSON value, and the text is not checked
  // here.
  writer.key("identity").raw(identity);
  write_status_member(writer, status);
  writer.key("type").string("hello");
  writer.end_object();
  return text;
}

std::string stream_message(VideoFormat format) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("format").string(video_format_text(format));
  writer.key("type").string("stream");
  writer.end_object();
  return text;
}

std::string status_message(const JsonValue& status, std::optional<std::uint64_t> client_time,
                           std::uint64_t server_time, const WsSessionState& session) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("clientTime");
  if (client_time) {
    writer.unsigned_integer(*client_time);
  } else {
    writer.null();
  }
  writer.key("serverTime").unsigned_integer(server_time);
  writer.key("status").begin_object();
  // A status that is not an object adds nothing, which leaves only the two session members inside
  // status.
  if (status.kind == JsonKind::Object) {
    for (const JsonMember& member : status.members) {
      // Skipping these two names keeps the object free of duplicate keys, because the session's
      // values are written after the loop. A backend videoGeneration of 7 is replaced by
      // session.video_generation.
      if (member.name == "mediaDelivery" || member.name == "videoGeneration") {
        continue;
      }
      writer.key(member.name);
      write_json_value(writer, member.value);
    }
  }
  writer.key("mediaDelivery").begin_object();
  writer.key("backendMs").number(session.backend_ms);
  writer.key("emptyPolls").unsigned_integer(session.empty_polls);
  writer.key("lastSendMs").number(session.last_send_ms);
  writer.key("packetsDelivered").unsigned_integer(session.packets_delivered);
  writer.key("requestGapMs").number(session.request_gap_ms);
  writer.end_object();
  writer.key("videoGeneration").unsigned_integer(session.video_generation);
  writer.end_object();
  writer.key("type").string("status");
  writer.end_object();
  return text;
}

std::string waiting_message(const JsonValue& status) {
  return status_carrier(status, "waiting");
}

std::string video_wait_message(const JsonValue& status) {
  return status_carrier(status, "video_wait");
}

// A fixed literal whose members are already in ascending name order.
std::string control_off_message() {
  return R"({"enabled":false,"type":"control"})";
}

std::string control_lease_expired_message() {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("enabled").boolean(false);
  writer.key("error").string("视频未继续显示，已停止控制");
  writer.key("reason").string("video-lease-expired");
  writer.key("type").string("control");
  writer.end_object();
  return text;
}

std::string control_input_refused_message(std::string_view backend_text) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("enabled").boolean(false);
  writer.key("error").string(backend_text);
  writer.key("type").string("control");
  writer.end_object();
  return text;
}

std::string control_reply_message(const ControlReply& reply) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("currentGeneration").unsigned_integer(reply.current_generation);
  writer.key("enabled").boolean(reply.enabled);
  // The refusal members are split around generation so that the calls run in ascending name order:
  // currentGeneration, enabled, error, errorCode, generation, recoverable, requestId, type.
  if (reply.refusal) {
    writer.key("error").string(reply.refusal->error);
    writer.key("errorCode").string(reply.refusal->error_code);
  }
  if (reply.generation) {
    writer.key("generation").unsigned_integer(*reply.generation);
  }
  if (reply.refusal) {
    writer.key("recoverable").boolean(reply.refusal->recoverable);
  }
  // Each optional member is left out entirely when absent instead of being written as null, unlike
  // clientTime in status_message.
  if (reply.request_id) {
    writer.key("requestId").unsigned_integer(*reply.request_id);
  }
  writer.key("type").string("control");
  writer.end_object();
  return text;
}

std::string input_error_message() {
  return R"({"message":"请先启用控制","type":"input_error"})";
}

std::string error_message(std::string_view text) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("message").string(text);
  writer.key("type").string("error");
  writer.end_object();
  return out;
}

}  // namespace vantorine
