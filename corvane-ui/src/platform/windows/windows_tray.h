#pragma once

#include <memory>

#include "platform/threads.h"
#include "tray.h"

namespace corvane {

// The tray as a notification-area icon of the Windows shell (Shell_NotifyIconW, version 4),
// tooltip "Corvane", with the menu of tray_menu.h. One thread, "corvane-tray", owns a hidden
// top-level window (class kTrayWindowClass) that receives the shell's callbacks and the menu's
// commands and turns them into commands on the tray's channel, whose wake callback (`context`)
// brings the window back:
// - a left click (the button released) sends Show and opens the menu;
// - a right click (the shell's context-menu notification) opens the menu and sends nothing;
// - choosing an item sends its command; double clicks, presses and moves send nothing.
// The window is top-level, not message-only, because the shell announces a new taskbar
// ("TaskbarCreated", after Explorer restarts) only to top-level windows; the icon is added
// again then.
//
// Answers nothing, after releasing whatever it made, when the icon's picture or the menu cannot
// be made, the thread cannot start, or the shell refuses the icon: the window then runs without
// a tray. Destroying the tray removes the icon (NIM_DELETE), closes a menu that is open, and
// joins the thread.
std::unique_ptr<Tray> build_notify_icon_tray(const TrayContext& context,
                                             vantorine::platform::ThreadStarter& threads);

// The class name of the tray's hidden window.
inline constexpr const wchar_t* kTrayWindowClass = L"CorvaneTrayWindow";
// The icon's identifier and callback message in the shell's notification data.
inline constexpr unsigned kTrayIconId = 1;
inline constexpr unsigned kTrayIconMessage = 0x8000 + 1;  // WM_APP + 1

}  // namespace corvane
