#include "window_manager.h"

#include <X11/Xatom.h>

#include <chrono>
#include <thread>
#include <vector>

#include "session_helper.h"

namespace corvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A window manager has taken the display once it holds the WM_S0 selection and names its check
// window on the root (_NET_SUPPORTING_WM_CHECK), which it sets when it is ready to manage windows.
bool window_manager_running(Display* display) {
  if (XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)) == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool named =
      XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count == 1;
  if (data) XFree(data);
  return named;
}

bool wait_running(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  bool running = false;
  for (int n = 0; n < 200 && !running; ++n) {
    running = window_manager_running(display);
    if (!running) std::this_thread::sleep_for(100ms);
  }
  XCloseDisplay(display);
  return running;
}

}  // namespace

std::unique_ptr<WindowManager> WindowManager::start(const std::string& display,
                                                    const fs::path& folder) {
  std::vector<std::string> arguments = {"-i"};
  for (std::string& row : session_helper_environment(display, folder / "window-manager")) {
    arguments.push_back(std::move(row));
  }
  // No session manager to register with; its default configuration (Alt+F4 closes).
  arguments.insert(arguments.end(), {"openbox", "--sm-disable"});
  std::unique_ptr<WindowManager> started(new WindowManager());
  started->process_ = std::make_unique<vantorine::testing::ChildProcess>("/usr/bin/env", arguments);
  if (!started->process_->started() || !wait_running(display)) return nullptr;
  return started;
}

WindowManager::~WindowManager() {
  if (process_) stop_session_helper(*process_);
}

void ask_window_manager_to_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // source: a pager or task bar, the user's direct action
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

}  // namespace corvane::testing
