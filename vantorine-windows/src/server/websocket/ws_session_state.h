#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "server/websocket/message_windows.h"
#include "server/websocket/video_format.h"

namespace vantorine {

// The state of one browser session, owned by its loop; the loop's picture lane uses it too, on
// the same strand (nothing outside the session reads or writes it). Instants are readings of the
// monotonic clock.
struct WsSessionState {
  platform::MonoTime last_receive_at;
  // Time spent handling events (not waiting for the browser) since `last_receive_at`; the
  // silence rule leaves it out.
  std::chrono::steady_clock::duration busy_since_receive{};
  platform::MonoTime last_frame_request_at;
  std::optional<platform::MonoTime> previous_video_request_at;
  std::optional<platform::MonoTime> lease_renewed_at;
  platform::MonoTime format_window_start;
  std::uint32_t format_switches = 0;
  MessageWindows windows;
  std::uint32_t video_generation = 0;
  VideoFormat picture_format = VideoFormat::Jpeg;
  bool video_initialised = false;
  // A "video_wait" found the screen not ready: packets of the interrupted generation are skipped
  // until a reset packet starts the next one.
  bool skip_until_reset = false;
  bool control_on = false;
  bool lease_armed = false;
  // The delivery diagnostics.
  double last_send_ms = 0.0;
  double backend_ms = 0.0;
  double request_gap_ms = 0.0;
  std::uint64_t packets_delivered = 0;  // never wraps
  std::uint64_t empty_polls = 0;        // never wraps

  // Every window and pacing clock starts when the hello was sent, not when the socket opened.
  explicit WsSessionState(platform::MonoTime hello_sent)
      : last_receive_at(hello_sent),
        last_frame_request_at(hello_sent),
        format_window_start(hello_sent),
        windows{hello_sent} {}
};

// How a step of the session (a tick, a message, a handler) left it.
class WsSessionStep {
 public:
  enum class Kind : std::uint8_t { Continue, End, Fail };

  static WsSessionStep carry_on() { return WsSessionStep(Kind::Continue, {}); }
  // The session ends without a text: the browser gets no "error" message.
  static WsSessionStep end() { return WsSessionStep(Kind::End, {}); }
  // The session ends and the browser gets `text` in the "error" message.
  static WsSessionStep fail(std::string text) { return WsSessionStep(Kind::Fail, std::move(text)); }

  Kind kind() const { return kind_; }
  bool goes_on() const { return kind_ == Kind::Continue; }
  const std::string& text() const { return text_; }

 private:
  WsSessionStep(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace vantorine
