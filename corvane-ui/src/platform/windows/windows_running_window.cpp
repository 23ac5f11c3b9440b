#include "platform/windows/windows_running_window.h"

#include <windows.h>

namespace corvane {
namespace {

// Titles are read into this many UTF-16 units (the last one is the terminator), as the tray
// reads its own window's title.
constexpr int kTitleUnits = 128;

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
  search.found = window;
  return FALSE;
}

}  // namespace

bool bring_running_window_forward(std::wstring_view title) {
  Search search{title, GetCurrentProcessId(), nullptr};
  EnumWindows(find_other_instance, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return false;
  // Asynchronous: the other process's thread may be busy (a slow start holds its frame), and
  // this one must not wait for it. A closed window is only hidden, so showing it is enough to
  // get it back; its frame loop then draws it on its next wake.
  (void)ShowWindowAsync(search.found, SW_SHOWNOACTIVATE);
  (void)SetWindowPos(search.found, HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  return true;
}

}  // namespace corvane
