#pragma once

#include <sys/types.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drawing/colour.h"
#include "support/x_observer.h"

namespace corvane::testing {

// The top-level window whose _NET_WM_PID is `pid` and whose name is `name`, or nothing.
std::optional<Window> find_window(Display* display, pid_t pid, const std::string& name);

struct WindowSize {
  int width = 0;
  int height = 0;
};
WindowSize window_size(Display* display, Window window);
bool window_mapped(Display* display, Window window);

// The minimum size the window asks the window manager for (WM_NORMAL_HINTS).
std::optional<WindowSize> minimum_size(Display* display, Window window);
// The first icon's size in _NET_WM_ICON.
std::optional<WindowSize> icon_size(Display* display, Window window);

using vantorine::testing::request_close;

// The window's pixels, RGB, rows from the top.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  Colour at(int x, int y) const;
  bool write_ppm(const std::string& path) const;
};
std::optional<Screenshot> screenshot(Display* display, Window window);

}  // namespace corvane::testing
