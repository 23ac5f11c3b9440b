#pragma once

#include <chrono>

#include <X11/Xlib.h>

namespace vantorine::testing {

// A window of `width` x `height` at the top left of the screen, filled with `colour`, that
// receives the events of `events` (StructureNotifyMask is added); mapped, waited for and given
// the input focus before it is returned.
Window open_focused_window(Display* display, unsigned width, unsigned height, unsigned long colour,
                           long events);

// Where the pointer is on the root window of `display`.
struct PointerPosition {
  int x = 0;
  int y = 0;
};
PointerPosition pointer_on_root(Display* display);

// Which halves of a key stroke reached the client of `display` (whose windows must select key
// events): its events are read until `keysym` was released, or for at most `timeout`.
struct KeyStroke {
  bool pressed = false;
  bool released = false;
};
KeyStroke watch_key(Display* display, KeySym keysym, std::chrono::milliseconds timeout);

// Asks `window` to close as a window manager's close button does (WM_PROTOCOLS /
// WM_DELETE_WINDOW); returns once the server has the request.
void request_close(Display* display, Window window);

}  // namespace vantorine::testing
