#pragma once

#include <X11/Xlib.h>
// Xlib names its status type with a macro that would hide the host's Status.
#undef Status

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace vantorine::platform::x11 {

// One X connection with an owner. Xlib ends the whole process when a connection breaks unless
// the connection has an I/O error exit handler that returns; ours only marks the connection
// lost, so the thread using it can end with an error and the capture restart takes over.
class X11Connection {
 public:
  // Nothing when the display cannot be opened; `reason` then says why. A refused connection is
  // tried again a few times (about 100 ms in all) before that counts.
  static std::unique_ptr<X11Connection> open(SystemError* reason);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  bool lost() const { return lost_.load(); }

 private:
  explicit X11Connection(Display* display);
  static void on_io_error_exit(Display* display, void* self);

  Display* display_;
  std::atomic<bool> lost_{false};
};

// The process's X protocol error handler (installed with the first connection).
int record_x11_error(Display* display, XErrorEvent* event);

// Collects X protocol errors raised on this thread while it lives, instead of Xlib's default
// of printing and exiting. Call XSync before `failed()` so that the errors have arrived.
class X11ErrorTrap {
 public:
  X11ErrorTrap();
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
  bool failed() const { return error_code_ != 0; }
  int error_code() const { return error_code_; }

 private:
  friend int record_x11_error(Display*, XErrorEvent*);
  X11ErrorTrap* previous_;
  int error_code_ = 0;
};

// Where a monitor sits on the root window.
struct MonitorGeometry {
  std::string name;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
};

// The primary monitor by XRandR; else the one at (0, 0); else the first; else the whole screen.
MonitorGeometry primary_monitor_geometry(Display* display);
// The monitor of that name, or the primary one when it is gone.
MonitorGeometry monitor_geometry_named(Display* display, const std::string& name);

}  // namespace vantorine::platform::x11
