#pragma once

#include <atomic>

#include <boost/asio/awaitable.hpp>

#include "server/runtime/wake_list.h"

namespace vantorine {

// The server's stop signal: false at creation, raised once to true by any holder, from any
// thread. It is sticky: a holder that starts watching after the raise still sees it, so a
// session that begins while the server is stopping cannot miss the stop. Shared by the server
// handle, the server state, the server's main task and every WebSocket session.
class ShutdownWatch {
 public:
  ShutdownWatch() = default;
  ShutdownWatch(const ShutdownWatch&) = delete;
  ShutdownWatch& operator=(const ShutdownWatch&) = delete;

  // Raising twice is harmless.
  void raise();
  bool raised() const { return raised_.load(); }

  // Completes once the watch is raised (at once when it already is). When the awaiting
  // coroutine is cancelled (for instance as the losing side of `||`), it returns early; check
  // `raised()` when that matters.
  boost::asio::awaitable<void> wait();

 private:
  std::atomic<bool> raised_{false};
  WakeList waiters_;
};

}  // namespace vantorine
