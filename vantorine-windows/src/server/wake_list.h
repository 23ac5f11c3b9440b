#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace vantorine {

// Coroutines waiting for a condition that another thread makes true. A waiter enlists first,
// then checks the condition, then waits; whoever makes the condition true then wakes the list.
// In that order no wake-up is lost: a wake that comes between the check and the wait is kept
// by the waiter's one-slot channel. Safe from any thread.
class WakeList {
 public:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  std::shared_ptr<Channel> enlist(const boost::asio::any_io_executor& executor) {
    auto channel = std::make_shared<Channel>(executor, 1);
    std::lock_guard lock(mutex_);
    waiting_.push_back(channel);
    return channel;
  }

  void remove(const std::shared_ptr<Channel>& channel) {
    std::lock_guard lock(mutex_);
    std::erase(waiting_, channel);
  }

  void wake_all() {
    std::vector<std::shared_ptr<Channel>> woken;
    {
      std::lock_guard lock(mutex_);
      woken = waiting_;
    }
    for (const auto& channel : woken) channel->try_send(boost::system::error_code());
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Channel>> waiting_;
};

}  // namespace vantorine
