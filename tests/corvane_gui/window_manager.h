#pragma once

#include <X11/Xlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"

namespace corvane::testing {

// A reparenting window manager (openbox) on a test's private display, as the program's users run
// one: it frames and focuses each new window, pings it, and turns a close asked of it (the title
// bar's button, Alt+F4, a task bar) into the window's WM_DELETE_WINDOW. Its own HOME under
// `folder`. Stopped when dropped.
class WindowManager {
 public:
  // Nothing when no window manager took the display within 20 s.
  static std::unique_ptr<WindowManager> start(const std::string& display,
                                              const std::filesystem::path& folder);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  WindowManager() = default;
  std::unique_ptr<vantorine::testing::ChildProcess> process_;
};

// Asks the display's window manager to close `window` (_NET_CLOSE_WINDOW, as a task bar does);
// the window manager sends the window its WM_DELETE_WINDOW.
void ask_window_manager_to_close(Display* display, Window window);

}  // namespace corvane::testing
