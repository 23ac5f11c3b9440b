/*
 * Implements the tray's command channel as one heap-allocated state shared by the senders and the
 * single receiver, so the queue outlives whichever end is destroyed first. A sender appends under
 * the mutex, then runs the wake callback outside it, and the receiver pops from the front. The
 * sender count, kept by the sender's constructors and destructor, and the receiver's liveness flag
 * let each end see the other: send fails once the receiver is gone, and closed turns true once no
 * sender is left and the queue is empty.
 */
#include "tray/tray_channel.h"

#include <deque>
#include <mutex>
#include <utility>

namespace corvane {

namespace detail {
struct TrayChannelState {
  explicit TrayChannelState(std::function<void()> wake_window) : wake(std::move(wake_window)) {}

  const std::function<void()> wake;
  mutable std::mutex mutex;
  std::deque<TrayCommand> queue;  // guarded by mutex
  int senders = 0;                // guarded by mutex
  bool receiver_alive = true;     // guarded by mutex
};
}  // namespace detail

TrayCommandSender::TrayCommandSender(std::shared_ptr<detail::TrayChannelState> state)
    : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

TrayCommandSender::TrayCommandSender(const TrayCommandSender& other) : state_(other.state_) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

TrayCommandSender::~TrayCommandSender() {
  // The defaulted move leaves the source's state_ null and hands its share of the count to the new
  // object, so only the holder of the state may decrement.
  if (!state_) return;  // moved from
  std::lock_guard lock(state_->mutex);
  --state_->senders;
}

bool TrayCommandSender::send(TrayCommand command) {
  {
    std::lock_guard lock(state_->mutex);
    // Once the receiver is destroyed nothing could ever take the command, so it is refused instead
    // of queued.
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(command);
  }
  // Outside the lock: the wake callback posts to the window system, which may take its own
  // locks, and the window's thread must be able to drain the queue meanwhile.
  if (state_->wake) state_->wake();
  return true;
}

TrayCommandReceiver::TrayCommandReceiver(std::shared_ptr<detail::TrayChannelState> state)
    : state_(std::move(state)) {}

TrayCommandReceiver::~TrayCommandReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  // Commands still queued are dropped here, since no later call can take them.
  state_->queue.clear();
}

std::optional<TrayCommand> TrayCommandReceiver::try_receive() {
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  const TrayCommand command = state_->queue.front();
  state_->queue.pop_front();
  return command;
}

bool TrayCommandReceiver::closed() const {
  std::lock_guard lock(state_->mutex);
  // Both conditions are needed: with every sender gone but commands still queued, the channel is
  // not closed yet.
  return state_->senders == 0 && state_->queue.empty();
}

TrayChannel TrayChannel::make(std::function<void()> wake) {
  auto state = std::make_shared<detail::TrayChannelState>(std::move(wake));
  // The one sender built here makes the count 1; each copy of it raises the count by one.
  return TrayChannel{TrayCommandSender(state), TrayCommandReceiver(state)};
}

std::optional<TrayCommand> take_tray_command(TrayCommandReceiver& receiver) {
  std::optional<TrayCommand> chosen;
  while (const auto command = receiver.try_receive()) {
    // An empty optional differs from Quit, so the first command is always taken, and after a Quit
    // nothing replaces it. Example: Show, Quit, Toggle gives Show, then Quit, then keeps Quit;
    // Toggle, Show gives Show.
    if (chosen != TrayCommand::Quit) chosen = command;
  }
  return chosen;
}

}  // namespace corvane
