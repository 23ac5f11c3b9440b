#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <exception>
#include <optional>

#include "server/websocket/ws_session_state.h"

namespace vantorine {

class WsSessionEvents;
struct WsSessionContext;

// The frame requests of one session, answered beside the session loop so that the loop keeps
// reading while a picture or video packet waits for its pacing or for the backend: input sent
// after a "frame" reaches the backend without waiting for the picture.
//
// The lane answers its frame requests one at a time, in the order the loop handed them over,
// each completely (pacing, backend call, checks, sends), exactly as the loop would have; so the
// pacing of pictures and packets and the generation and lease rules that a reply applies keep
// their order. The loop hands a "frame" over and goes on; the messages whose handling depends on
// what a pending reply will change ("stream", "control") first wait until the lane is idle, and
// the input kinds, "ping", "video_ready" and "release" do not wait.
//
// At most `kVideoPrefetch` frame requests (the in-flight limit that the hello offers the
// browser) are with the lane, the one being answered included; a further "frame" makes the loop
// wait for room, which holds back reading as the one-message-at-a-time loop did.
//
// A reply that ends the session (a failure text or a normal end) is kept as the lane's outcome
// and reported through the session's events; the lane then takes no further request. When the
// session ends for another reason, the loop stops the lane: a pacing wait is cut short and no
// further backend call starts, but a backend call or a send in progress runs to its end (a
// backend call cannot be cut short, and Beast leaves a stream unusable after a cancelled write).
// The loop waits for the lane to finish before the session's state goes away.
//
// NOT THREAD-SAFE: every member runs on the session's strand.
class PictureLane {
 public:
  PictureLane(const boost::asio::any_io_executor& strand, WsSessionEvents& events);
  PictureLane(const PictureLane&) = delete;
  PictureLane& operator=(const PictureLane&) = delete;

  // Starts the lane's coroutine on the strand. `context` must outlive it (see `wait_finished`).
  void start(WsSessionContext& context);

  // The loop's side. Each wait also returns once the lane has ended.
  boost::asio::awaitable<void> wait_for_room();
  void add_request();
  boost::asio::awaitable<void> wait_until_idle();
  bool ended() const { return outcome_.has_value(); }
  // How a frame request ended the session (only when `ended()`).
  const WsSessionStep& outcome() const { return *outcome_; }
  void stop();
  boost::asio::awaitable<void> wait_finished();
  // A fault that escaped a frame request (it ended the lane, which reported a normal end); the
  // loop rethrows it once the lane has finished, as if the request had run on the loop itself.
  std::exception_ptr fault() const { return fault_; }

  // The handlers' side: pacing waits run on this timer, so that `stop` can cut them short.
  boost::asio::steady_timer& pacing_timer() { return pacing_; }
  bool stopping() const { return stopping_; }

 private:
  boost::asio::awaitable<void> answer_requests(WsSessionContext& context);
  void wake_loop();

  WsSessionEvents& events_;
  boost::asio::steady_timer lane_wake_;  // the lane waits here for a request or the stop
  boost::asio::steady_timer loop_wake_;  // the loop waits here for room, idleness or the end
  boost::asio::steady_timer pacing_;
  std::uint32_t requests_ = 0;  // handed over and not yet answered, the one in progress included
  bool stopping_ = false;
  bool finished_ = true;  // until started
  std::optional<WsSessionStep> outcome_;
  std::exception_ptr fault_;
};

}  // namespace vantorine
