// Input through the real XTest injector against a private Xvfb, observed by a window of the
// test's own.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "native/backend_fixture.h"
#include "support/x_desktop.h"
#include "support/x_observer.h"

// After the host's and the test framework's headers: Xlib's macros (None, Status) clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;

// Each test starts a private X desktop, opens a focused 1280×720 window that selects button and
// key events, and puts the real backend in control; requests go to the backend as JSON, and the
// window's events show what arrived.
class X11Input : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = PrivateXDesktop::start();
    ASSERT_TRUE(desktop_) << "Xvfb is needed";
    display_ = desktop_->display();
    window_ = testing::open_focused_window(
        display_, 1280, 720, 0,
        ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);

    backend_ = testing::real_backend_in_control();
    // Catches failures raised inside the helpers, since an assertion there only returns from the
    // helper itself.
    ASSERT_FALSE(HasFailure());
  }

  // The backend is released here, before the fixture's members, the desktop among them, are
  // destroyed.
  void TearDown() override { backend_.reset(); }

  std::string send(const std::string& request) {
    return reply_text(backend_->handle_desktop_request(request));
  }

  // The next button or key event for the window, skipping everything else.
  XEvent next_input_event() {
    XEvent event{};
    // XNextEvent would block for good if nothing came, so the queue is polled every 2 ms for at
    // most 5 s.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (XPending(display_) == 0) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      XNextEvent(display_, &event);
      // The injector may change the keyboard mapping; refreshing Xlib's copy keeps XLookupKeysym
      // in step with the server.
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      }
      if (event.type == ButtonPress || event.type == ButtonRelease || event.type == KeyPress ||
          event.type == KeyRelease) {
        return event;
      }
    }
    ADD_FAILURE() << "no input event arrived";
    // On timeout the zeroed event has type 0, so the caller's checks fail as well.
    return XEvent{};
  }

  std::unique_ptr<PrivateXDesktop> desktop_;
  Display* display_ = nullptr;
  Window window_ = 0;
  std::shared_ptr<NativeDesktopBackend> backend_;
};

TEST_F(X11Input, PointerMovesToTheFractionOfThePrimaryMonitor) {
  ASSERT_EQ(send(R"({"type":"pointer","x":0.5,"y":0.25})"), R"({"ok":true})");
  Window root, child;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
  // 0.5 × 1280 = 640 and 0.25 × 720 = 180.
  EXPECT_EQ(x, 640);
  EXPECT_EQ(y, 180);
  ASSERT_EQ(send(R"({"type":"pointer","x":1,"y":1})"), R"({"ok":true})");
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
  // A fraction of 1 lands on the last pixel, 1279 and 719, inside the screen.
  EXPECT_EQ(x, 1279);
  EXPECT_EQ(y, 719);
}

TEST_F(X11Input, ClicksAndWheelArriveAsButtons) {
  ASSERT_EQ(send(R"({"type":"button","button":2,"x":0.1,"y":0.2,"down":true})"), R"({"ok":true})");
  XEvent press = next_input_event();
  EXPECT_EQ(press.type, ButtonPress);
  // The request's button 2 arrives as X button 3.
  EXPECT_EQ(press.xbutton.button, 3u);
  // 0.1 × 1280 = 128 and 0.2 × 720 = 144, in the window's own coordinates.
  EXPECT_EQ(press.xbutton.x, 128);
  EXPECT_EQ(press.xbutton.y, 144);
  ASSERT_EQ(send(R"({"type":"button","button":2,"x":0.1,"y":0.2,"down":false})"), R"({"ok":true})");
  EXPECT_EQ(next_input_event().type, ButtonRelease);

  // One notch down, then two half notches up: the halves add up to one click.
  ASSERT_EQ(send(R"({"type":"scroll","dy":120})"), R"({"ok":true})");
  XEvent wheel = next_input_event();
  EXPECT_EQ(wheel.type, ButtonPress);
  // A positive dy of 120 is one notch and arrives as button 5.
  EXPECT_EQ(wheel.xbutton.button, 5u);
  EXPECT_EQ(next_input_event().type, ButtonRelease);
  ASSERT_EQ(send(R"({"type":"scroll","dy":-60})"), R"({"ok":true})");
  ASSERT_EQ(send(R"({"type":"scroll","dy":-60,"dx":120})"), R"({"ok":true})");
  // The two −60 halves add up to −120, one notch the other way, as button 4; the dx of 120 then
  // comes as button 7, after the vertical click.
  EXPECT_EQ(next_input_event().xbutton.button, 4u);
  EXPECT_EQ(next_input_event().type, ButtonRelease);
  EXPECT_EQ(next_input_event().xbutton.button, 7u);
}

// Text is typed into a real client by x11_text_test.cpp.
TEST_F(X11Input, KeysArriveByScanCode) {
  // All four requests are sent before any event is read; the window's queue keeps them in order.
  ASSERT_EQ(send(R"({"type":"key","code":"KeyA","down":true})"), R"({"ok":true})");
  ASSERT_EQ(send(R"({"type":"key","code":"KeyA","down":false})"), R"({"ok":true})");
  ASSERT_EQ(send(R"({"type":"key","code":"ArrowLeft","down":true})"), R"({"ok":true})");
  ASSERT_EQ(send(R"({"type":"key","code":"ArrowLeft","down":false})"), R"({"ok":true})");
  XEvent a = next_input_event();
  EXPECT_EQ(a.type, KeyPress);
  // Index 0 is the keysym without Shift, so the key reads as the lowercase "a".
  EXPECT_EQ(XLookupKeysym(&a.xkey, 0), static_cast<KeySym>(XK_a));
  EXPECT_EQ(next_input_event().type, KeyRelease);
  XEvent left = next_input_event();
  EXPECT_EQ(XLookupKeysym(&left.xkey, 0), static_cast<KeySym>(XK_Left));
  EXPECT_EQ(next_input_event().type, KeyRelease);
}

}  // namespace
}  // namespace vantorine::testing
