#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "server/runtime/wake_list.h"

namespace vantorine {

// The HTTP connections being served: which new connection is served at all, and when a
// graceful stop may end (once none is left). A connection upgraded to a WebSocket stops counting
// at the upgrade.
//
// Admission is fair rather than first come, first served: at most `per_peer` connections of
// one peer address and `total` in all are served at once. A connection beyond either limit takes
// the place of one (of that peer, or of all) that is waiting for a request: the oldest that has
// not sent a whole request yet, or else the oldest kept-alive one that has been answered and
// waits for its next; when there is none, the new one is refused. Such a connection loses
// nothing its owner cannot get back by connecting again, while a request in progress and an
// upgraded session (no longer counted) always keep their place. So silent sockets, however
// many, hold at most their own peer's share, and what they hold is taken back as other
// connections come; and kept-alive connections that a client left open never lock its next
// connections out. Safe from any thread.
class ConnectionTracker {
 public:
  struct Limits {
    std::size_t total = 256;
    std::size_t per_peer = 32;
  };

 private:
  struct Slot;
  struct Shared {
    explicit Shared(Limits limits) : limits(limits) {}
    const Limits limits;
    std::mutex mutex;
    // In the order of admission, the oldest first.
    std::vector<std::shared_ptr<Slot>> slots;
    std::atomic<int> open{0};
    WakeList waiters;
  };

 public:
  // Held by a connection task while it counts.
  class Entry {
   public:
    Entry(Entry&&) noexcept = default;
    Entry& operator=(Entry&&) = delete;
    ~Entry() { leave(); }
    // A whole request head has arrived: the connection keeps its place until it is answered.
    // False when it was made to give way before (its displacement hook has been called or is
    // being called); the connection then ends without serving the request.
    bool request_arrived();
    // The request has been answered and the connection waits for its next one: a newer
    // connection may take its place again.
    void answered();
    void leave();

   private:
    friend class ConnectionTracker;
    Entry(std::shared_ptr<Shared> shared, std::shared_ptr<Slot> slot)
        : shared_(std::move(shared)), slot_(std::move(slot)) {}
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Slot> slot_;
  };

  explicit ConnectionTracker(Limits limits);

  // Admits a new connection from `peer`, before its first request. `displace` is
  // called when a later connection takes its place, on the thread that admits that one: it must
  // only arrange for the connection to close (post the close to the connection's own strand),
  // never wait. Empty when the connection is not served.
  std::optional<Entry> admit(const boost::asio::ip::address& peer, std::function<void()> displace);

  int open() const { return shared_->open.load(); }
  // Completes when no connection counts any more (returns early when cancelled).
  boost::asio::awaitable<void> all_ended();

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantorine
