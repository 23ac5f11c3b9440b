#pragma once

#include <memory>

#include "platform/threads.h"
#include "tray/tray.h"

namespace corvane {

// The tray as a status-notifier item on the session bus (the address in
// DBUS_SESSION_BUS_ADDRESS, else the user's bus under XDG_RUNTIME_DIR), spoken directly with
// sd-bus: the bus name "org.kde.StatusNotifierItem-{pid}-1" with the item at
// /StatusNotifierItem and its menu at /MenuBar, registered with org.kde.StatusNotifierWatcher.
// One thread, "corvane-tray", serves the connection: it answers the host's questions and turns
// clicks into commands on the tray's channel, whose wake callback (`context`) brings the window
// back. It registers again whenever a watcher appears anew (a panel that restarts).
//
// Answers nothing, after releasing whatever it made, when there is no session bus, the bus
// name is taken, no watcher accepts the item within 5 s, or the thread cannot start: the
// window then runs without a tray. Destroying the tray stops and joins its thread and leaves
// the bus, which removes the icon.
std::unique_ptr<Tray> build_status_notifier_tray(const TrayContext& context,
                                                 vantorine::platform::ThreadStarter& threads);

}  // namespace corvane
