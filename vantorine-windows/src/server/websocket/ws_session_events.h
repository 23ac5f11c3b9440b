#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "platform/clock.h"

namespace vantorine {

// What the WebSocket gave the session, in the order the loop takes it.
struct SocketEvent {
  enum class Kind : std::uint8_t {
    Text,     // a text message; `text` holds it
    Binary,   // a binary message (its bytes are not kept: the session ends on it)
    Control,  // a ping or pong frame (answered by the WebSocket layer itself)
    Close,    // the browser's close frame
    Ended,    // the stream failed or ended
  };
  Kind kind = Kind::Ended;
  std::string text;
};

// One event of the session loop. `PictureEnded` is not a new event of the browser: the picture
// lane (picture_lane.h) answers frame requests beside the loop, and when one of those answers
// ends the session, the loop learns it here.
struct WsSessionEvent {
  enum class Kind : std::uint8_t { Shutdown, Tick, Socket, PictureEnded };
  Kind kind = Kind::Shutdown;
  SocketEvent socket;  // for Kind::Socket
};

// The session's one event channel, fed by the WebSocket reader, the tick schedule and the
// shutdown watcher, and emptied by the loop one event at a time.
//
// The loop never races a read against a timer: the reader keeps its own read going and stops
// after one data message until the loop has taken it (it reads at most one message ahead), so
// no message is ever lost to a cancelled read. Ping and pong frames arrive inside a read and are
// only counted, which keeps the channel small however fast a browser pings.
//
// NOT THREAD-SAFE: every member runs on the session's strand.
class WsSessionEvents {
 public:
  explicit WsSessionEvents(boost::asio::any_io_executor strand);
  WsSessionEvents(const WsSessionEvents&) = delete;
  WsSessionEvents& operator=(const WsSessionEvents&) = delete;

  // No tick falls due before this. The first tick falls due at `first`, the next ones every second
  // after it. A tick that falls due while the loop is busy is delivered when it waits again, and
  // overdue ticks come one after another (none is skipped). `first` is a time of the timer's own
  // clock (the system's steady clock): ticks only wake the loop, and the rules it checks then
  // read the server state's clock.
  void start_ticks(platform::MonoTime first);

  // Producers.
  void push_data(SocketEvent event);  // Text, Binary, Close or Ended
  void add_control_frame();
  void raise_shutdown();
  // A frame request ended the session. Taken before the other three: it is the end of a message
  // that the loop has already handed on.
  void raise_picture_ended();

  // The loop: waits for the next event. When several of the three (shutdown, tick, socket) are
  // ready, the one looked at first wins; the order starts at a random source each time, so none
  // of them is favoured.
  boost::asio::awaitable<WsSessionEvent> next();

  // The reader: waits until the loop has taken the data event it pushed, or the session ends.
  boost::asio::awaitable<void> wait_taken();

  // The end of the session: the reader stops at its next wait, and the loop side can wait for
  // the reader to report that it has finished.
  void stop();
  bool stopped() const { return stopped_; }
  void reader_finished();
  boost::asio::awaitable<void> wait_reader_finished();

 private:
  static void wake(boost::asio::steady_timer& timer);
  static boost::asio::awaitable<void> sleep_until_woken(boost::asio::steady_timer& timer);

  boost::asio::steady_timer loop_wake_;
  boost::asio::steady_timer reader_wake_;
  platform::MonoTime next_tick_ = platform::MonoTime::max();
  bool shutdown_ = false;
  bool picture_ended_ = false;
  std::uint64_t control_frames_ = 0;
  std::optional<SocketEvent> data_;
  bool stopped_ = false;
  bool reader_finished_ = false;
  std::minstd_rand random_;
};

}  // namespace vantorine
