// The single instance on a real X server (Xvfb): a second start shows the notice box titled
// "Corvane", blocks until the box is dismissed (Enter, Escape, keypad Enter, or the window's
// close button), then ends with exit code 0, while the first instance and its window stay as
// they were. The first instance's window ends the program with exit code 0 when it is closed.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_program/program_run.h"
#include "support/test_paths.h"
#include "support/xvfb.h"

// Xlib's macros clash with other names, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::PrivateUser;
using testing::RunningProgram;

struct FoundWindow {
  Window window = 0;
  int width = 0;
  int height = 0;
};

// The viewable top-level windows titled "Corvane".
std::vector<FoundWindow> corvane_windows(Display* display) {
  std::vector<FoundWindow> found;
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_back, &parent, &children, &count) ==
      0) {
    return found;
  }
  for (unsigned int i = 0; i < count; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (std::string(name) == "Corvane" &&
          XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        found.push_back({children[i], attributes.width, attributes.height});
      }
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Waits until a window of that size is shown.
std::optional<FoundWindow> wait_for_window(Display* display, int width, int height,
                                           std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& window : corvane_windows(display)) {
      if (window.width == width && window.height == height) return window;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

void press_key(Display* display, Window window, KeySym keysym) {
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  const KeyCode code = XKeysymToKeycode(display, keysym);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
}

// What a window manager's close button sends.
void close_window(Display* display, Window window) {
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

TEST(SingleInstanceOnX11, SecondStartShowsTheBoxAndLeavesTheFirstAlone) {
  auto xvfb = vantorine::testing::XvfbServer::start(1280, 1024);
  ASSERT_TRUE(xvfb) << "Xvfb is needed";
  Display* display = XOpenDisplay(xvfb->display().c_str());
  ASSERT_NE(display, nullptr);

  PrivateUser user;
  auto environment = user.environment();
  environment["DISPLAY"] = xvfb->display();
  const std::string program = vantorine::testing::bin_path("corvane-gui");
  RunningProgram first(program, {}, environment);
  const auto main_window = wait_for_window(display, 560, 760);
  ASSERT_TRUE(main_window) << first.err();

  struct Dismissal {
    const char* name;
    std::optional<KeySym> key;  // absent: the close button
  };
  const Dismissal dismissals[] = {
      {"Enter", XK_Return}, {"Escape", XK_Escape}, {"keypad Enter", XK_KP_Enter}, {"close", {}}};
  for (const auto& dismissal : dismissals) {
    SCOPED_TRACE(dismissal.name);
    RunningProgram second(program, {"--help"}, environment);
    const auto box = wait_for_window(display, 420, 150);
    ASSERT_TRUE(box) << second.err();
    // The box blocks: the second instance waits for the user.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(second.running());
    if (dismissal.key) {
      press_key(display, box->window, *dismissal.key);
    } else {
      close_window(display, box->window);
    }
    EXPECT_EQ(second.wait(10s), 0);
    EXPECT_EQ(second.err(), "");
    // The first instance runs on, its window as it was.
    EXPECT_TRUE(first.running());
    const auto windows = corvane_windows(display);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].window, main_window->window);
  }

  // Closing the window ends the program normally.
  close_window(display, main_window->window);
  EXPECT_EQ(first.wait(10s), 0);
  // The window reports only its font choice ("[corvane-ui] ..." lines) on standard error.
  std::istringstream lines(first.err());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("[corvane-ui] ", 0), 0u) << line;
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace corvane
