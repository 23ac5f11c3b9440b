#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "tray/tray_command.h"

namespace corvane {

namespace detail {
struct TrayChannelState;
}

// The sending end of the tray's command channel. Each tray thread holds its own copy. Sending
// never blocks (the channel is unbounded) and is safe from any thread; after every command the
// channel runs its wake callback, which asks the window to come back on screen and wakes the
// window's event loop (glfwPostEmptyEvent). Tray threads call nothing else of the window system.
class TrayCommandSender {
 public:
  TrayCommandSender(const TrayCommandSender& other);
  TrayCommandSender& operator=(const TrayCommandSender& other) = delete;
  TrayCommandSender(TrayCommandSender&& other) noexcept = default;
  TrayCommandSender& operator=(TrayCommandSender&&) = delete;
  ~TrayCommandSender();

  // False when the window's end is gone: the sending thread should end then.
  bool send(TrayCommand command);

 private:
  friend struct TrayChannel;
  explicit TrayCommandSender(std::shared_ptr<detail::TrayChannelState> state);
  std::shared_ptr<detail::TrayChannelState> state_;
};

// The window's end of the channel, emptied in every frame on the main thread.
class TrayCommandReceiver {
 public:
  TrayCommandReceiver(TrayCommandReceiver&&) noexcept = default;
  TrayCommandReceiver& operator=(TrayCommandReceiver&&) = delete;
  TrayCommandReceiver(const TrayCommandReceiver&) = delete;
  TrayCommandReceiver& operator=(const TrayCommandReceiver&) = delete;
  ~TrayCommandReceiver();

  // The oldest waiting command, or nothing when the channel is empty or closed (every sender
  // gone and nothing left); the window treats both alike.
  std::optional<TrayCommand> try_receive();
  // True once every sender is gone and every command has been taken.
  bool closed() const;

 private:
  friend struct TrayChannel;
  explicit TrayCommandReceiver(std::shared_ptr<detail::TrayChannelState> state);
  std::shared_ptr<detail::TrayChannelState> state_;
};

// One unbounded, first-in-first-out channel with many senders and one receiver.
struct TrayChannel {
  TrayCommandSender sender;
  TrayCommandReceiver receiver;

  // `wake` runs on the sending thread after each command; it must be thread-safe.
  static TrayChannel make(std::function<void()> wake);
};

// Takes every waiting command without blocking and answers the one to act on: the last one
// taken, except that a Quit, once taken, is not replaced by later commands of the same frame.
std::optional<TrayCommand> take_tray_command(TrayCommandReceiver& receiver);

}  // namespace corvane
