/*
 * Helpers that let a test drive and observe an X display through Xlib: they open a window and give
 * it the focus, read the pointer's position on the root window, watch for one key's press and
 * release, and send a window the WM_PROTOCOLS close request. Each call works on a Display the
 * caller opened, and no state is kept between calls. watch_key only sees key events of windows
 * that selected them, for example a window opened here with KeyPressMask and KeyReleaseMask in
 * `events`.
 */
#include "support/x_observer.h"

#include <thread>

#include <X11/Xutil.h>

namespace vantorine::testing {

Window open_focused_window(Display* display, unsigned width, unsigned height, unsigned long colour,
                           long events) {
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, colour);
  // StructureNotifyMask is added so that the MapNotify the loop below waits for is delivered at
  // all; without it that loop would block for ever.
  XSelectInput(display, window, events | StructureNotifyMask);
  XMapWindow(display, window);
  XEvent event;
  // Focus can only go to a viewable window, so the focus request waits for MapNotify; any other
  // event read before it is dropped.
  do XNextEvent(display, &event);
  while (event.type != MapNotify);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  // XSync sends the focus request and waits until the server has handled it, so the window has the
  // focus when the caller gets it back.
  XSync(display, False);
  return window;
}

PointerPosition pointer_on_root(Display* display) {
  Window root_return, child_return;
  PointerPosition position;
  int win_x = 0, win_y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root_return, &child_return, &position.x,
                &position.y, &win_x, &win_y, &mask);
  return position;
}

KeyStroke watch_key(Display* display, KeySym keysym, std::chrono::milliseconds timeout) {
  KeyStroke seen;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!seen.released && std::chrono::steady_clock::now() < deadline) {
    // Polling with XPending and 2 ms sleeps, instead of a blocking XNextEvent, lets the deadline
    // end the wait even when no event ever comes.
    if (XPending(display) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    char text[8] = {};
    KeySym received = 0;
    // XLookupString applies the event's modifiers, so Shift+a yields XK_A, and a watch for XK_a
    // does not count it.
    XLookupString(&event.xkey, text, sizeof text, &received, nullptr);
    if (received != keysym) continue;
    (event.type == KeyPress ? seen.pressed : seen.released) = true;
  }
  return seen;
}

void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

}  // namespace vantorine::testing
