/*
 * Joins one sending end and one receiving end through a shared core of mutex, condition variable
 * and queue, which lives as long as either end. The sender pushes and wakes the receiver.
 * Destroying the sender marks the channel closed and wakes the receiver too. Destroying the
 * receiver makes later sends fail and drops whatever is still queued.
 */
#include "updater/update_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace corvane {
namespace {

struct ChannelCore {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<UpdateCommand> queue;
  bool sender_gone = false;
  bool receiver_gone = false;
};

class ChannelSender final : public UpdateCommandSender {
 public:
  explicit ChannelSender(std::shared_ptr<ChannelCore> core) : core_(std::move(core)) {}
  ~ChannelSender() override {
    {
      std::lock_guard lock(core_->mutex);
      core_->sender_gone = true;
    }
    // Notifying after the lock is released lets the woken receiver take the mutex straight away;
    // it then sees sender_gone once the queue is empty.
    core_->arrived.notify_all();
  }

  bool send(UpdateCommand command) override {
    {
      std::lock_guard lock(core_->mutex);
      if (core_->receiver_gone) return false;
      core_->queue.push_back(std::move(command));
    }
    core_->arrived.notify_all();
    return true;
  }

 private:
  std::shared_ptr<ChannelCore> core_;
};

class ChannelReceiver final : public UpdateCommandReceiver {
 public:
  ChannelReceiver(std::shared_ptr<ChannelCore> core, const vantorine::platform::Clock& clock)
      : core_(std::move(core)), clock_(clock) {}
  ~ChannelReceiver() override {
    std::lock_guard lock(core_->mutex);
    core_->receiver_gone = true;
    core_->queue.clear();
  }

  ReceivedCommand receive_until(vantorine::platform::MonoTime deadline) override {
    std::unique_lock lock(core_->mutex);
    for (;;) {
      if (!core_->queue.empty()) {
        UpdateCommand command = std::move(core_->queue.front());
        core_->queue.pop_front();
        return command;
      }
      if (core_->sender_gone) return ChannelClosed{};
      // The time left is worked out again on every pass, because wait_for can return with nothing
      // queued. A receiver waiting until now+6h that wakes at 1h with an empty queue sleeps the
      // remaining 5h.
      const vantorine::platform::MonoTime now = clock_.now();
      if (now >= deadline) return WaitTimedOut{};
      core_->arrived.wait_for(lock, deadline - now);
    }
  }

 private:
  std::shared_ptr<ChannelCore> core_;
  const vantorine::platform::Clock& clock_;
};

}  // namespace

UpdateChannel make_update_channel(const vantorine::platform::Clock& clock) {
  auto core = std::make_shared<ChannelCore>();
  return UpdateChannel{std::make_unique<ChannelSender>(core),
                       std::make_unique<ChannelReceiver>(core, clock)};
}

}  // namespace corvane
