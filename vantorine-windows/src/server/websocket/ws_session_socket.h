#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "server/websocket/ws_session_events.h"
#include "server/websocket/ws_transport.h"

namespace vantorine {

using WebSocketStream = boost::beast::websocket::stream<WsTransport>;

// The WebSocket of one session after the upgrade, with the session's event channel.
//
// Sends are abandoned after 3 s. Beast leaves a stream unusable once one of its operations has
// been cancelled, so a late send is never cancelled: the deadline closes the TCP connection
// instead, and after a send that failed or ran late nothing more is sent (no "error" message, no
// close frame).
//
// Two coroutines of a session send (the loop with its replies and notices, and the picture
// lane with pictures and video packets), and Beast allows one write at a time: every send waits
// for the write turn, and a video packet's "video" message and its payload go out under one turn,
// so that nothing comes between them. The 3-second deadline starts when the send has the turn.
//
// Owned by the session task through a shared pointer (the reader coroutine and the deadline
// timers hold it too). NOT THREAD-SAFE: everything runs on the stream's strand.
class WsSessionSocket : public std::enable_shared_from_this<WsSessionSocket> {
 public:
  // `stream` has completed its handshake and runs on a strand.
  explicit WsSessionSocket(WebSocketStream stream);
  WsSessionSocket(const WsSessionSocket&) = delete;
  WsSessionSocket& operator=(const WsSessionSocket&) = delete;

  // The settings of every session: messages and frames of at most 8,192 bytes from the browser,
  // one frame per outgoing message, no compression.
  static void configure(WebSocketStream& stream);

  // Starts the reader coroutine that feeds `events()`. Call once.
  void start_reader();
  WsSessionEvents& events() { return events_; }
  // The session's strand.
  boost::asio::any_io_executor executor() { return stream_.get_executor(); }

  // One text or binary message under the 3-second deadline; true when it went out in time.
  boost::asio::awaitable<bool> send_text(std::string_view text);
  boost::asio::awaitable<bool> send_binary(std::span<const std::uint8_t> bytes);
  // A text message and then a binary one, with no other message between them, each under its
  // own deadline; true when both went out in time (the binary one is not tried after a failed
  // text).
  boost::asio::awaitable<bool> send_text_then_binary(std::string_view text,
                                                     std::span<const std::uint8_t> bytes);

  // False once a send failed or ran late, or the connection was closed.
  bool usable() const { return !broken_; }

  // The end of a session: a close frame without code and reason (at most 1 s; skipped when the
  // connection is broken), then the TCP connection is closed and the reader coroutine is waited
  // for. The stream may be destroyed after this returns.
  boost::asio::awaitable<void> close();

  // Closes the TCP connection without a close frame, before the reader was started.
  void drop();

 private:
  boost::asio::awaitable<void> read_messages();
  boost::asio::awaitable<bool> send(boost::asio::const_buffer data, bool text);
  boost::asio::awaitable<void> take_write_turn();
  void give_write_turn();
  void arm_deadline(std::chrono::milliseconds limit);
  void break_connection();

  WebSocketStream stream_;
  WsSessionEvents events_;
  boost::asio::steady_timer deadline_;
  // Never expires: cancelling it wakes every coroutine that waits for the write turn, and each
  // checks `writing_` again.
  boost::asio::steady_timer write_turn_wake_;
  bool writing_ = false;
  std::uint64_t deadline_id_ = 0;
  bool deadline_passed_ = false;
  bool broken_ = false;
  bool reader_started_ = false;
};

}  // namespace vantorine
