#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace vantorine {

// Coroutines waiting for a condition that another thread makes true. A waiter takes a ticket
// first, then checks the condition, then waits on the ticket; whoever makes the condition true
// then wakes the list. In that order no wake-up is lost: a wake that comes between the check
// and the wait is kept by the ticket's one-slot channel. Safe from any thread.
//
// A ticket lives in the waiting coroutine's frame, and the frame may be destroyed with the
// runtime while it waits. The ticket's channel belongs to that runtime, so it leaves the list
// and is destroyed under the list's lock: a wake from another thread never touches a channel
// whose runtime is gone, and the list may outlive the runtime (the server state does).
class WakeList {
 public:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

 private:
  struct Inner {
    std::mutex mutex;
    std::vector<Channel*> waiting;
  };

 public:
  class Ticket {
   public:
    Ticket(std::shared_ptr<Inner> inner, const boost::asio::any_io_executor& executor)
        : inner_(std::move(inner)), channel_(std::make_unique<Channel>(executor, 1)) {
      std::lock_guard lock(inner_->mutex);
      inner_->waiting.push_back(channel_.get());
    }
    ~Ticket() {
      std::lock_guard lock(inner_->mutex);
      std::erase(inner_->waiting, channel_.get());
      channel_.reset();
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    Channel& channel() { return *channel_; }

   private:
    std::shared_ptr<Inner> inner_;
    std::unique_ptr<Channel> channel_;
  };

  Ticket enlist(const boost::asio::any_io_executor& executor) { return Ticket(inner_, executor); }

  void wake_all() {
    std::lock_guard lock(inner_->mutex);
    for (Channel* channel : inner_->waiting) channel->try_send(boost::system::error_code());
  }

 private:
  std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

}  // namespace vantorine
