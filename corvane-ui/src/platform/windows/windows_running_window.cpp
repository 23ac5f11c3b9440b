#include "platform/windows/windows_running_window.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace corvane {
namespace {

// How long the caller waits for the other process to carry out the requests, and how often it
// looks. A window whose thread is busy or hung is left to come forward later.
constexpr auto kForwardWait = std::chrono::seconds(1);
constexpr auto kForwardPoll = std::chrono::milliseconds(20);

// Titles are read into this many UTF-16 units (the last one is the terminator), as the tray
// reads its own window's title.
constexpr int kTitleUnits = 128;
// The system's dialog class, which message boxes have: another instance's notice has the same
// caption as the main window.
constexpr std::wstring_view kDialogClass = L"#32770";

struct Search {
  std::wstring_view title;
  DWORD own_process = 0;
  HWND found = nullptr;
};

BOOL CALLBACK find_other_instance(HWND window, LPARAM parameter) {
  auto& search = *reinterpret_cast<Search*>(parameter);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // This process's own windows (the notice box has the same caption) are not the running one.
  if (process == search.own_process) return TRUE;
  wchar_t title[kTitleUnits] = {};
  const int length = GetWindowTextW(window, title, kTitleUnits);
  if (length <= 0 || std::wstring_view(title, static_cast<std::size_t>(length)) != search.title) {
    return TRUE;
  }
  wchar_t window_class[kTitleUnits] = {};
  const int class_length = GetClassNameW(window, window_class, kTitleUnits);
  if (class_length > 0 &&
      std::wstring_view(window_class, static_cast<std::size_t>(class_length)) == kDialogClass) {
    return TRUE;
  }
  search.found = window;
  return FALSE;
}

// Whether `window` is visible and the first of the visible, not always-on-top, top-level
// windows in the z-order.
bool in_front(HWND window) {
  if (!IsWindowVisible(window)) return false;
  for (HWND at = GetTopWindow(nullptr); at != nullptr; at = GetWindow(at, GW_HWNDNEXT)) {
    if (!IsWindowVisible(at) || (GetWindowLongPtrW(at, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0) continue;
    return at == window;
  }
  return false;
}

}  // namespace

bool bring_running_window_forward(std::wstring_view title) {
  Search search{title, GetCurrentProcessId(), nullptr};
  EnumWindows(find_other_instance, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return false;
  // A window in front already is left alone: a raise carried out later, once a window opened
  // here is on top, would put it behind this one.
  if (in_front(search.found)) return true;
  // Asynchronous: the other process's thread may be busy (a slow start holds its frame), and
  // this one must not wait for it. A closed window is only hidden, so showing it is enough to
  // get it back; its frame loop then draws it on its next wake.
  (void)ShowWindowAsync(search.found, SW_SHOWNOACTIVATE);
  (void)SetWindowPos(search.found, HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  // The other process carries the requests out in its own time; a window opened here before
  // that would end up behind the one raised. So wait, briefly, until it is in front.
  const auto deadline = std::chrono::steady_clock::now() + kForwardWait;
  while (!in_front(search.found) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kForwardPoll);
  }
  return true;
}

}  // namespace corvane
