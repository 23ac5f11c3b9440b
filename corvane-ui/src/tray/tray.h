#pragma once

#include <functional>
#include <memory>

#include "tray/tray_channel.h"

namespace corvane {

// What the tray gets from the window: a thread-safe way to bring the window back on screen and
// wake its event loop. The tray's threads call nothing else of the window system.
struct TrayContext {
  std::function<void()> show_and_wake_window;
};

// The notification-area icon with its menu, as the window holds it. Destroying it removes the
// icon; the tray's threads end at their next send once the receiving end is gone.
class Tray {
 public:
  virtual ~Tray() = default;
  // The receiving end of the command channel that the tray's threads send to.
  virtual TrayCommandReceiver& commands() = 0;
  // Whether the icon is on screen now: a host accepted it and has not gone since. Only then can
  // a hidden window be brought back. Safe from any thread; a tray that cannot tell answers true.
  virtual bool icon_shown() const { return true; }

 protected:
  Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
};

// Builds the tray, or answers nothing when there is none to be had (no status-notifier host on
// the session bus, a thread that cannot start): the window then runs without tray commands,
// and closing it quits the program.
std::unique_ptr<Tray> build_tray(const TrayContext& context);

}  // namespace corvane
