#include <X11/extensions/Xrandr.h>

#include "platform/diagnostics.h"
#include "platform/linux/x11/x11_connection.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace vantorine::platform::x11 {
namespace {

thread_local X11ErrorTrap* current_trap = nullptr;

// Protocol errors outside a trap are printed, not fatal: a stale window id must not end the
// host.
int quiet_io_error(Display*) {
  return 0;
}

void install_process_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(record_x11_error);
    // The per-connection exit handler decides what happens; this one only keeps quiet.
    XSetIOErrorHandler(quiet_io_error);
  });
}

std::vector<MonitorGeometry> list_monitors(Display* display, int* primary) {
  std::vector<MonitorGeometry> monitors;
  *primary = -1;
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return monitors;
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (info == nullptr) return monitors;
  for (int i = 0; i < count; ++i) {
    MonitorGeometry monitor;
    if (char* name = info[i].name != None ? XGetAtomName(display, info[i].name) : nullptr) {
      monitor.name = name;
      XFree(name);
    }
    monitor.x = info[i].x;
    monitor.y = info[i].y;
    monitor.width = static_cast<unsigned>(info[i].width);
    monitor.height = static_cast<unsigned>(info[i].height);
    if (info[i].primary && *primary < 0) *primary = i;
    monitors.push_back(std::move(monitor));
  }
  XRRFreeMonitors(info);
  return monitors;
}

MonitorGeometry whole_screen(Display* display) {
  MonitorGeometry screen;
  screen.name = "screen";
  screen.width = static_cast<unsigned>(DisplayWidth(display, DefaultScreen(display)));
  screen.height = static_cast<unsigned>(DisplayHeight(display, DefaultScreen(display)));
  return screen;
}

}  // namespace

int record_x11_error(Display* display, XErrorEvent* event) {
  if (current_trap != nullptr) {
    if (current_trap->error_code_ == 0) current_trap->error_code_ = event->error_code;
    return 0;
  }
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  platform::write_diagnostic_line(std::string("x11: ") + text + " (request " +
                                  std::to_string(event->request_code) + ")");
  return 0;
}

X11ErrorTrap::X11ErrorTrap() : previous_(current_trap) {
  current_trap = this;
}
X11ErrorTrap::~X11ErrorTrap() {
  current_trap = previous_;
}

std::unique_ptr<X11Connection> X11Connection::open(SystemError* reason) {
  install_process_handlers();
  // X servers refuse a small share of connection attempts now and then (Xvfb about one in a
  // hundred and fifty when sessions come quickly). One refusal must not count as a lost display:
  // that would fail the capture start and hold every new session back for the 5-second restart
  // throttle. So a refused open is tried again a few times, within about 100 ms; a display that
  // is really gone still fails, only that much later. Without a display name there is nothing
  // to wait for.
  constexpr int kAttempts = 5;
  constexpr auto kPause = std::chrono::milliseconds(25);
  Display* display = XOpenDisplay(nullptr);
  const bool named = XDisplayName(nullptr)[0] != '\0';
  for (int attempt = 1; display == nullptr && named && attempt < kAttempts; ++attempt) {
    std::this_thread::sleep_for(kPause);
    display = XOpenDisplay(nullptr);
  }
  if (display == nullptr) {
    if (reason != nullptr) {
      const std::string name = XDisplayName(nullptr);
      reason->code = 0x80004005;
      reason->text = "cannot open X display \"" + name + "\"";
      reason->detail = "XOpenDisplay(" + name + ") failed";
    }
    return nullptr;
  }
  return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : display_(display) {
  XSetIOErrorExitHandler(display_, &X11Connection::on_io_error_exit, this);
}

X11Connection::~X11Connection() {
  XCloseDisplay(display_);
}

void X11Connection::on_io_error_exit(Display*, void* self) {
  static_cast<X11Connection*>(self)->lost_.store(true);
}

MonitorGeometry primary_monitor_geometry(Display* display) {
  int primary = -1;
  std::vector<MonitorGeometry> monitors = list_monitors(display, &primary);
  if (monitors.empty()) return whole_screen(display);
  if (primary >= 0) return monitors[static_cast<std::size_t>(primary)];
  for (const MonitorGeometry& monitor : monitors) {
    if (monitor.x == 0 && monitor.y == 0) return monitor;
  }
  return monitors.front();
}

MonitorGeometry monitor_geometry_named(Display* display, const std::string& name) {
  int primary = -1;
  for (const MonitorGeometry& monitor : list_monitors(display, &primary)) {
    if (monitor.name == name) return monitor;
  }
  if (name == "screen") return whole_screen(display);
  return primary_monitor_geometry(display);
}

}  // namespace vantorine::platform::x11
