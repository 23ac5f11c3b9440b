/*
 * A one-slot event channel for the session, run on its strand. Each producer sets a flag, a
 * counter or the single data slot, then cancels the loop's timer. `next` picks among shutdown,
 * tick and socket events, and sleeps on that timer until the next tick or a wake. The reader
 * pushes one data event, then waits in `wait_taken` on its own timer until the loop empties the
 * slot. `stop` and `reader_finished` let the closing side end the reader and wait for it.
 */
#include "server/websocket/ws_session_events.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace vantorine {
namespace asio = boost::asio;

namespace {
constexpr std::chrono::seconds kTickPeriod{1};
}

WsSessionEvents::WsSessionEvents(asio::any_io_executor strand)
    : loop_wake_(strand), reader_wake_(strand), random_(std::random_device{}()) {}

void WsSessionEvents::start_ticks(platform::MonoTime first) {
  next_tick_ = first;
}

// A cancel ends any pending wait; `as_tuple` hands the error back as a value, so the sleeper
// simply resumes and checks its condition again.
void WsSessionEvents::wake(asio::steady_timer& timer) {
  timer.cancel();
}

// A wait that ends on `wake` (cancel) or at the timer's expiry. The caller checks its condition
// before and after; on the strand nothing can slip in between the check and the wait.
asio::awaitable<void> WsSessionEvents::sleep_until_woken(asio::steady_timer& timer) {
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

void WsSessionEvents::push_data(SocketEvent event) {
  data_ = std::move(event);
  wake(loop_wake_);
}

void WsSessionEvents::add_control_frame() {
  ++control_frames_;
  wake(loop_wake_);
}

void WsSessionEvents::raise_shutdown() {
  shutdown_ = true;
  wake(loop_wake_);
}

void WsSessionEvents::raise_picture_ended() {
  picture_ended_ = true;
  wake(loop_wake_);
}

asio::awaitable<WsSessionEvent> WsSessionEvents::next() {
  for (;;) {
    // Checked before the random pick, so it wins even when shutdown, a tick and data are all
    // ready.
    if (picture_ended_) {
      WsSessionEvent event;
      event.kind = WsSessionEvent::Kind::PictureEnded;
      co_return event;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::array<bool, 3> ready = {shutdown_, now >= next_tick_,
                                       control_frames_ > 0 || data_.has_value()};
    // With first = 2, the socket is looked at first, then shutdown, then the tick.
    const auto first = static_cast<std::size_t>(random_() % 3);
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t source = (first + i) % 3;
      if (!ready[source]) {
        continue;
      }
      WsSessionEvent event;
      if (source == 0) {
        event.kind = WsSessionEvent::Kind::Shutdown;
      } else if (source == 1) {
        event.kind = WsSessionEvent::Kind::Tick;
        // Adding the period to the due time, not to now, keeps overdue ticks due: after the loop
        // was busy 3 s, the next three calls each return a Tick at once.
        next_tick_ += kTickPeriod;
      } else {
        event.kind = WsSessionEvent::Kind::Socket;
        // Control frames were read before the data message the reader stopped after.
        if (control_frames_ > 0) {
          --control_frames_;
          event.socket.kind = SocketEvent::Kind::Control;
        } else {
          event.socket = std::move(*data_);
          data_.reset();
          // An empty slot lets the reader's `wait_taken` return and start its next read.
          wake(reader_wake_);
        }
      }
      co_return event;
    }
    // Before `start_ticks`, `next_tick_` is max, so only a wake ends this wait.
    loop_wake_.expires_at(next_tick_);
    co_await sleep_until_woken(loop_wake_);
  }
}

asio::awaitable<void> WsSessionEvents::wait_taken() {
  while (data_.has_value() && !stopped_) {
    reader_wake_.expires_at(asio::steady_timer::time_point::max());
    co_await sleep_until_woken(reader_wake_);
  }
}

void WsSessionEvents::stop() {
  stopped_ = true;
  wake(reader_wake_);
}

void WsSessionEvents::reader_finished() {
  reader_finished_ = true;
  wake(loop_wake_);
}

asio::awaitable<void> WsSessionEvents::wait_reader_finished() {
  while (!reader_finished_) {
    loop_wake_.expires_at(asio::steady_timer::time_point::max());
    co_await sleep_until_woken(loop_wake_);
  }
}

}  // namespace vantorine
