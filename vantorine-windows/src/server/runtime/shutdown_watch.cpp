/*
 * Raising stores the flag and then wakes every enlisted waiter, while waiting enlists a ticket
 * first and reads the flag second.
 */
#include "server/runtime/shutdown_watch.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantorine {

namespace asio = boost::asio;

void ShutdownWatch::raise() {
  raised_.store(true);
  waiters_.wake_all();
}

asio::awaitable<void> ShutdownWatch::wait() {
  // Taking the ticket before the flag check means a raise that lands between the check and the
  // receive still fills this ticket's channel.
  WakeList::Ticket ticket = waiters_.enlist(co_await asio::this_coro::executor);
  if (!raised_.load()) {
    co_await ticket.channel().async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace vantorine
