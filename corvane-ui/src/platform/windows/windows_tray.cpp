#include "platform/windows/windows_tray.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <optional>
#include <utility>

#include "app_icon.h"
#include "platform/windows/windows_tray_icon.h"
#include "platform/windows/windows_tray_menu.h"
#include "tray_icon.h"

namespace corvane {

namespace {

static_assert(kTrayIconMessage == WM_APP + 1);
// Posted by the tray's owner when it is destroyed: the thread removes the icon and ends.
constexpr UINT kLeaveMessage = WM_APP + 2;
constexpr wchar_t kTooltip[] = L"Corvane";

// Everything the tray's thread works on. Built on the calling thread; from the thread's start
// until its join only the thread touches it, except `icon_added` and, once `started` has been
// reported, `window`.
struct TrayWindowState {
  TrayWindowState(TrayCommandSender command_sender, TrayIconHandle tray_icon,
                  TrayMenuHandle tray_menu)
      : sender(std::move(command_sender)), icon(std::move(tray_icon)), menu(std::move(tray_menu)) {}

  // Dropped when the thread ends, so that the window's end sees the channel close when the
  // tray can no longer send.
  std::optional<TrayCommandSender> sender;
  const TrayIconHandle icon;
  const TrayMenuHandle menu;
  HWND window = nullptr;
  UINT taskbar_created = 0;  // the shell's broadcast after the taskbar was made anew
  // The shell holds the icon: set by a successful add, cleared by the removal.
  std::atomic<bool> icon_added{false};
  // Whether the shell took the icon at the start, awaited by build_notify_icon_tray.
  std::promise<bool> started;
};

NOTIFYICONDATAW notify_data(const TrayWindowState& state) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = state.window;
  data.uID = kTrayIconId;
  return data;
}

// Adds the icon with its picture, tooltip and callback, and asks for the version 4 callbacks
// (the event in the low word of lParam, the anchor point in wParam).
bool add_icon(TrayWindowState& state) {
  NOTIFYICONDATAW data = notify_data(state);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayIconMessage;
  data.hIcon = state.icon.get();
  static_assert(sizeof kTooltip <= sizeof data.szTip);
  std::copy(std::begin(kTooltip), std::end(kTooltip), data.szTip);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;
  if (!Shell_NotifyIconW(NIM_SETVERSION, &data)) {
    // Without version 4 the callbacks would not read as this window expects them.
    Shell_NotifyIconW(NIM_DELETE, &data);
    return false;
  }
  state.icon_added = true;
  return true;
}

void remove_icon(TrayWindowState& state) {
  NOTIFYICONDATAW data = notify_data(state);
  Shell_NotifyIconW(NIM_DELETE, &data);
  state.icon_added = false;
}

// Ends the tray: the icon goes, then the window, whose destruction ends the thread's loop.
void leave(TrayWindowState& state) {
  // Called from within TrackPopupMenuEx's loop when the menu is open: close it first.
  EndMenu();
  remove_icon(state);
  DestroyWindow(state.window);
}

void send(TrayWindowState& state, TrayCommand command) {
  if (!state.sender) return;
  // A failed send means the window's end is gone: the tray has no one left to tell.
  if (!state.sender->send(command)) leave(state);
}

// Opens the menu at the point the shell gives. The window must be in the foreground while the
// menu is open, or a click elsewhere would not close the menu; the empty message afterwards
// lets the next menu open on the first click (both as Win32 asks of notification-area menus).
void open_menu(TrayWindowState& state, WPARAM anchor) {
  const POINT at{static_cast<short>(LOWORD(anchor)), static_cast<short>(HIWORD(anchor))};
  SetForegroundWindow(state.window);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  TrackPopupMenuEx(state.menu.get(), align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y,
                   state.window, nullptr);
  if (!IsWindow(state.window)) {
    // The tray was left while the menu was open; the menu's own loop may have taken the quit
    // message that the window's destruction posted, and the thread must still end.
    PostQuitMessage(0);
    return;
  }
  PostMessageW(state.window, WM_NULL, 0, 0);
}

void on_icon_event(TrayWindowState& state, UINT event, WPARAM anchor) {
  switch (event) {
    case WM_LBUTTONUP:
      // Show first: the menu's loop holds this thread until the menu closes.
      send(state, TrayCommand::Show);
      if (IsWindow(state.window)) open_menu(state, anchor);
      break;
    case WM_CONTEXTMENU:  // the right button released, or the keyboard's menu key
      open_menu(state, anchor);
      break;
    default:  // presses, double clicks, moves, the version 4 selection notices
      break;
  }
}

LRESULT CALLBACK tray_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* state = static_cast<TrayWindowState*>(create->lpCreateParams);
    state->window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  auto* state = reinterpret_cast<TrayWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!state) return DefWindowProcW(window, message, wparam, lparam);

  if (message == kTrayIconMessage) {
    on_icon_event(*state, LOWORD(lparam), wparam);
    return 0;
  }
  if (message == state->taskbar_created && state->taskbar_created != 0) {
    // The shell's new taskbar has no icons. The same notice also follows a change of the
    // display's scale with the icon still there, so any old one is removed first.
    remove_icon(*state);
    add_icon(*state);
    return 0;
  }
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == 0) {  // from a menu
        if (const auto command = tray_command_for_menu_item(LOWORD(wparam))) {
          send(*state, *command);
        }
      }
      return 0;
    case kLeaveMessage:
      leave(*state);
      return 0;
    case WM_DESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

bool register_window_class(HINSTANCE instance) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = tray_window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kTrayWindowClass;
  // A second tray in the same process finds the class made by the first.
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The body of "corvane-tray": makes the window and the icon, reports whether the shell took
// the icon, then serves the window until it is destroyed.
void run_tray_window(TrayWindowState& state) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Never shown, and kept off the taskbar should anything show it.
  if (!register_window_class(instance) ||
      !CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                       nullptr, instance, &state)) {
    state.sender.reset();
    state.started.set_value(false);
    return;
  }
  state.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  // A program that runs elevated would otherwise have the shell's broadcast filtered out.
  if (state.taskbar_created != 0) {
    ChangeWindowMessageFilterEx(state.window, state.taskbar_created, MSGFLT_ALLOW, nullptr);
  }
  if (!add_icon(state)) {
    DestroyWindow(state.window);
    state.sender.reset();
    state.started.set_value(false);
    return;
  }
  state.started.set_value(true);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The loop also ends on a broken queue (-1): remove the icon if the window still stands.
  if (IsWindow(state.window)) {
    remove_icon(state);
    DestroyWindow(state.window);
  }
  state.sender.reset();
}

class NotifyIconTray final : public Tray {
 public:
  NotifyIconTray(TrayCommandReceiver receiver, std::unique_ptr<TrayWindowState> state,
                 std::unique_ptr<vantorine::platform::JoinHandle> thread)
      : receiver_(std::move(receiver)), state_(std::move(state)), thread_(std::move(thread)) {}

  // The thread removes the icon and destroys its window (both belong to it), then ends; the
  // icon's picture and the menu go with the state, after the join. A thread that has ended by
  // itself has no window left to post to.
  ~NotifyIconTray() override {
    PostMessageW(state_->window, kLeaveMessage, 0, 0);
    thread_->join();
  }

  TrayCommandReceiver& commands() override { return receiver_; }
  bool icon_shown() const override { return state_->icon_added.load(); }

 private:
  TrayCommandReceiver receiver_;
  std::unique_ptr<TrayWindowState> state_;
  std::unique_ptr<vantorine::platform::JoinHandle> thread_;
};

}  // namespace

std::unique_ptr<Tray> build_notify_icon_tray(const TrayContext& context,
                                             vantorine::platform::ThreadStarter& threads) {
  TrayIconHandle icon =
      make_tray_icon(draw_app_icon(kTrayIconSize, AppIconVariant::Tray), kTrayIconSize);
  if (!icon) return nullptr;
  TrayMenuHandle menu = make_tray_menu();
  if (!menu) return nullptr;
  TrayChannel channel = TrayChannel::make(context.show_and_wake_window);
  auto state = std::make_unique<TrayWindowState>(channel.sender, std::move(icon), std::move(menu));
  std::future<bool> started = state->started.get_future();

  TrayWindowState* serving = state.get();
  auto thread = threads.start("corvane-tray", [serving] { run_tray_window(*serving); });
  if (!thread) return nullptr;
  auto handle = std::move(thread.value());
  if (!started.get()) {
    handle->join();
    return nullptr;
  }
  return std::make_unique<NotifyIconTray>(std::move(channel.receiver), std::move(state),
                                          std::move(handle));
}

}  // namespace corvane
