#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "server/wake_list.h"

namespace vantorine {

// Counts the HTTP connections being served, so that a graceful stop can wait until they have
// all ended. A connection upgraded to a WebSocket stops counting at the upgrade.
class ConnectionTracker {
  struct Shared {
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
    void leave();

   private:
    friend class ConnectionTracker;
    explicit Entry(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  Entry enter();
  int open() const { return shared_->open.load(); }
  // Completes when no connection counts any more (returns early when cancelled).
  boost::asio::awaitable<void> all_ended();

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vantorine
