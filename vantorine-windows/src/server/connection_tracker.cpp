#include "server/connection_tracker.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantorine {

namespace asio = boost::asio;

void ConnectionTracker::Entry::leave() {
  if (!shared_) return;
  if (shared_->open.fetch_sub(1) == 1) shared_->waiters.wake_all();
  shared_.reset();
}

ConnectionTracker::Entry ConnectionTracker::enter() {
  shared_->open.fetch_add(1);
  return Entry(shared_);
}

asio::awaitable<void> ConnectionTracker::all_ended() {
  for (;;) {
    WakeList::Ticket ticket = shared_->waiters.enlist(co_await asio::this_coro::executor);
    if (shared_->open.load() == 0) co_return;
    auto [error] = co_await ticket.channel().async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;  // cancelled
  }
}

}  // namespace vantorine
