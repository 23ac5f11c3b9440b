#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/sd_bus/sd_bus_handles.h"
#include "tray/tray_channel.h"

namespace corvane {

// Where the tray's two bus objects live on its connection.
inline constexpr const char* kStatusNotifierItemPath = "/StatusNotifierItem";
inline constexpr const char* kTrayMenuPath = "/MenuBar";

// What the tray's bus objects share: the sending end of the command channel and the icon.
// Used only on the thread that runs the tray's bus connection. NOT THREAD-SAFE.
// The thread drops the sender when it ends, so that the window's end sees the channel close
// when the tray can no longer send (a lost bus connection).
struct TrayBusObjects {
  TrayBusObjects(TrayCommandSender command_sender, std::vector<std::uint8_t> argb32_icon)
      : sender(std::move(command_sender)), icon(std::move(argb32_icon)) {}

  // Sends a command; the channel wakes the window and asks it back on screen after every
  // command. Once a send fails (the window's end is gone), nothing more is sent and the bus
  // thread ends.
  void send(TrayCommand command) {
    if (!window_gone && (!sender || !sender->send(command))) window_gone = true;
  }

  std::optional<TrayCommandSender> sender;
  const std::vector<std::uint8_t> icon;  // ARGB32, network order, 32 x 32
  bool window_gone = false;
};

// Publishes the status-notifier item (org.kde.StatusNotifierItem at kStatusNotifierItemPath):
// title and tooltip "Corvane", the icon, the menu's path; a left click (Activate) sends Show,
// the other clicks and the wheel send nothing. `objects` must outlive the slot. Answers a
// negative errno when sd-bus refuses.
int add_status_notifier_item(sd_bus* bus, TrayBusObjects& objects, SdBusSlot& slot);

// Publishes the menu (com.canonical.dbusmenu at kTrayMenuPath): the entries of tray_menu.h, in
// their order; a "clicked" event on an entry sends its command. `objects` must outlive the
// slot. Answers a negative errno when sd-bus refuses.
int add_tray_menu(sd_bus* bus, TrayBusObjects& objects, SdBusSlot& slot);

}  // namespace corvane
