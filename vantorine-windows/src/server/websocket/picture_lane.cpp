#include "server/websocket/picture_lane.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "server/websocket/server_messages.h"
#include "server/websocket/ws_session_events.h"
#include "server/websocket/ws_session_handlers.h"

namespace vantorine {
namespace asio = boost::asio;

namespace {

// Each of the two wake timers has one waiter (the lane, or the loop), which checks its condition
// before and after the wait; on the strand nothing slips in between the check and the wait.
asio::awaitable<void> sleep_until_woken(asio::steady_timer& timer) {
  timer.expires_at(asio::steady_timer::time_point::max());
  auto [woken] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)woken;
}

}  // namespace

PictureLane::PictureLane(const asio::any_io_executor& strand, WsSessionEvents& events)
    : events_(events), lane_wake_(strand), loop_wake_(strand), pacing_(strand) {}

void PictureLane::start(WsSessionContext& context) {
  finished_ = false;
  asio::co_spawn(pacing_.get_executor(), answer_requests(context), asio::detached);
}

void PictureLane::wake_loop() {
  loop_wake_.cancel();
}

asio::awaitable<void> PictureLane::answer_requests(WsSessionContext& context) {
  while (!stopping_) {
    if (requests_ == 0) {
      co_await sleep_until_woken(lane_wake_);
      continue;
    }
    WsSessionStep step = WsSessionStep::end();
    try {
      step = co_await handle_frame(context, ClientMessage::Frame{});
    } catch (...) {
      // Without this the lane would end unseen and the loop would wait for it for ever.
      fault_ = std::current_exception();
    }
    --requests_;
    if (!step.goes_on()) {
      outcome_.emplace(std::move(step));
      events_.raise_picture_ended();
      break;
    }
    wake_loop();
  }
  requests_ = 0;
  finished_ = true;
  wake_loop();
}

asio::awaitable<void> PictureLane::wait_for_room() {
  while (requests_ >= kVideoPrefetch && !ended() && !finished_) {
    co_await sleep_until_woken(loop_wake_);
  }
}

void PictureLane::add_request() {
  ++requests_;
  lane_wake_.cancel();
}

asio::awaitable<void> PictureLane::wait_until_idle() {
  while (requests_ > 0 && !ended() && !finished_) {
    co_await sleep_until_woken(loop_wake_);
  }
}

void PictureLane::stop() {
  stopping_ = true;
  pacing_.cancel();
  lane_wake_.cancel();
}

asio::awaitable<void> PictureLane::wait_finished() {
  while (!finished_) {
    co_await sleep_until_woken(loop_wake_);
  }
}

}  // namespace vantorine
