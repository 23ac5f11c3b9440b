/*
 * Takes and returns permits on a shared atomic counter. try_acquire decrements the count only
 * while it is positive, and release increments it and wakes every waiter. acquire_within loops: it
 * enlists on the wake list, tries, then waits for a wake or the deadline.
 */
#include "server/runtime/permit_pool.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantorine {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

// A released or moved-from permit has a null shared_, so a second release gives nothing back.
void PermitPool::Permit::release() {
  if (!shared_) return;
  shared_->available.fetch_add(1);
  shared_->waiters.wake_all();
  shared_.reset();
}

std::optional<PermitPool::Permit> PermitPool::try_acquire() {
  int available = shared_->available.load();
  // On failure compare_exchange_weak reloads available, so a racing taker or a spurious failure
  // retries with the fresh count; at 0 the loop ends.
  while (available > 0) {
    if (shared_->available.compare_exchange_weak(available, available - 1)) {
      return Permit(shared_);
    }
  }
  return std::nullopt;
}

asio::awaitable<std::optional<PermitPool::Permit>> PermitPool::acquire_within(
    std::chrono::nanoseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor, limit);
  for (;;) {
    // Enlisting before the try lets a release that falls between the try and the wait still reach
    // this ticket.
    WakeList::Ticket ticket = shared_->waiters.enlist(executor);
    if (auto permit = try_acquire()) co_return permit;
    auto outcome = co_await (ticket.channel().async_receive(asio::as_tuple(asio::use_awaitable)) ||
                             deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    // When the deadline fires there is one last try, so a permit freed at that moment is still
    // taken. A wake loops back under the same deadline.
    if (outcome.index() == 1) co_return try_acquire();
  }
}

}  // namespace vantorine
