#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "server/websocket/video_format.h"

namespace vantorine {

// One text message of the browser. The kinds are listed in their declared order (the variant
// index); the wire name of each is its "type".
struct ClientMessage {
  struct Frame {};
  struct Stream {
    VideoFormat format = VideoFormat::Jpeg;
  };
  struct VideoReady {
    std::uint32_t generation = 0;
  };
  struct Ping {
    std::optional<std::uint64_t> client_time;
  };
  struct Control {
    bool enabled = false;
    std::optional<std::uint32_t> request_id;
    std::optional<std::uint32_t> generation;
  };
  struct Release {};
  struct Pointer {
    double x = 0.0;
    double y = 0.0;
  };
  struct Button {
    double x = 0.0;
    double y = 0.0;
    std::uint8_t button = 0;
    bool down = false;
    std::uint8_t clicks = 0;
  };
  struct Scroll {
    double dx = 0.0;
    double dy = 0.0;
  };
  struct Key {
    std::string code;
    bool down = false;
    bool repeat = false;
  };
  struct Text {
    std::string text;
  };

  using Kind = std::variant<Frame, Stream, VideoReady, Ping, Control, Release, Pointer, Button,
                            Scroll, Key, Text>;
  Kind kind;
};

// "frame", "stream", ... : the "type" of the message's kind.
std::string_view client_message_type(const ClientMessage& message);

// The five kinds that drive mouse and keyboard.
bool is_input_message(const ClientMessage& message);

// Strict reader of one WebSocket text message (object or array form). A failure carries no
// text: the session reports every failure with one text of its own, so nothing the reader
// could say ever reaches a user.
std::optional<ClientMessage> parse_client_message(std::string_view text);

// The backend request for an input kind: "type" plus every field under its wire name, written
// later with keys in ascending byte order. Fails with "输入序列化失败".
Result<std::string> client_message_to_json(const ClientMessage& message);

}  // namespace vantorine
