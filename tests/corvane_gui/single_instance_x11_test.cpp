// The single instance on a real X server (Xvfb): a second start shows the notice box titled
// "Corvane", blocks until the box is dismissed (Enter, Escape, keypad Enter, or the window's
// close button), then ends with exit code 0, while the first instance and its window stay as
// they were. The first instance's window ends the program with exit code 0 when it is closed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane_gui/program_run.h"
#include "support/test_paths.h"
#include "support/x_observer.h"
#include "support/xvfb.h"

// Xlib's macros clash with other names, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::PrivateUser;
using testing::RunningProgram;

// Mesa's software driver leaves two blocks behind at exit, in a library it has already unloaded,
// so LeakSanitizer can neither name nor suppress them: a program that opened a window is checked
// for every other fault but leaks (the window code's own allocations are checked in-process).
constexpr const char* kWindowAsanOptions = "detect_leaks=0:abort_on_error=1";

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

// Waits until a window of that size is shown; a height of 0 takes any height below the main
// window's.
std::optional<FoundWindow> wait_for_window(Display* display, int width, int height,
                                           std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& window : corvane_windows(display)) {
      if (window.width == width && (height == 0 ? window.height < 760 : window.height == height)) {
        return window;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

// The window's pixels, read from the server.
std::vector<std::vector<Rgb>> pixels_of(Display* display, const FoundWindow& window) {
  std::vector<std::vector<Rgb>> rows;
  XImage* image = XGetImage(display, window.window, 0, 0, static_cast<unsigned>(window.width),
                            static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
  if (image == nullptr) return rows;
  for (int y = 0; y < window.height; ++y) {
    std::vector<Rgb>& row = rows.emplace_back();
    for (int x = 0; x < window.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      row.push_back({static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                     static_cast<int>(pixel & 0xFF)});
    }
  }
  XDestroyImage(image);
  return rows;
}

bool near(Rgb a, Rgb b, int tolerance = 3) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

void press_key(Display* display, Window window, KeySym keysym) {
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  const KeyCode code = XKeysymToKeycode(display, keysym);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
}

// A private X server and user, with the first instance's window on screen.
class SingleInstanceOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = vantorine::testing::XvfbServer::start(1280, 1024);
    ASSERT_TRUE(xvfb_) << "Xvfb is needed";
    display_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(display_, nullptr);
    environment_ = user_.environment();
    environment_["DISPLAY"] = xvfb_->display();
    environment_["ASAN_OPTIONS"] = kWindowAsanOptions;
    first_.emplace(program_, std::vector<std::string>{}, environment_);
    main_window_ = wait_for_window(display_, 560, 760);
    ASSERT_TRUE(main_window_) << first_->err();
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  const std::string program_ = vantorine::testing::bin_path("corvane-gui");
  std::unique_ptr<vantorine::testing::XvfbServer> xvfb_;
  PrivateUser user_;
  Display* display_ = nullptr;
  std::map<std::string, std::string> environment_;
  std::optional<RunningProgram> first_;
  std::optional<FoundWindow> main_window_;
};

TEST_F(SingleInstanceOnX11, SecondStartShowsTheBoxAndLeavesTheFirstAlone) {
  struct Dismissal {
    const char* name;
    std::optional<KeySym> key;  // absent: the close button
  };
  const Dismissal dismissals[] = {
      {"Enter", XK_Return}, {"Escape", XK_Escape}, {"keypad Enter", XK_KP_Enter}, {"close", {}}};
  for (const auto& dismissal : dismissals) {
    SCOPED_TRACE(dismissal.name);
    RunningProgram second(program_, {"--help"}, environment_);
    const auto box = wait_for_window(display_, 420, 0);
    ASSERT_TRUE(box) << second.err();
    // The box blocks: the second instance waits for the user.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(second.running());
    if (dismissal.key) {
      press_key(display_, box->window, *dismissal.key);
    } else {
      vantorine::testing::request_close(display_, box->window);
    }
    EXPECT_EQ(second.wait(10s), 0);
    EXPECT_EQ(second.err(), "");
    // The first instance runs on, its window as it was.
    EXPECT_TRUE(first_->running());
    const auto windows = corvane_windows(display_);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].window, main_window_->window);
  }

  // Closing the window ends the program normally.
  vantorine::testing::request_close(display_, main_window_->window);
  EXPECT_EQ(first_->wait(10s), 0);
  // The window reports only its font choice ("[corvane-ui] ..." lines) on standard error.
  std::istringstream lines(first_->err());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("[corvane-ui] ", 0), 0u) << line;
  }
}

// The notice box has the window's dark look: its panel colour, the text wrapped and centred in a
// box sized to it (no empty band below), the OK button in the bottom right corner.
TEST_F(SingleInstanceOnX11, TheNoticeBoxIsDarkSizedToItsTextWithOkAtTheBottomRight) {
  RunningProgram second(program_, {}, environment_);
  const auto box = wait_for_window(display_, 420, 0);
  ASSERT_TRUE(box) << second.err();
  std::this_thread::sleep_for(500ms);  // a few frames drawn
  const auto pixels = pixels_of(display_, *box);
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(box->height));

  const Rgb panel{11, 18, 32};
  EXPECT_TRUE(near(pixels[2][2], panel)) << "the dark panel";
  // The bright text's extent: centred across, in the upper part.
  int left = box->width;
  int right = -1;
  int top = box->height;
  int bottom = -1;
  const int button_top = box->height - 20 - 32;
  for (int y = 0; y < button_top; ++y) {
    for (int x = 0; x < box->width; ++x) {
      const Rgb p = pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      if (p.r + p.g + p.b > 3 * 150) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  ASSERT_GE(right, left) << "no text drawn";
  // Centred by the glyphs' advances; the full-width stop's ink sits at the left of its em.
  EXPECT_LE(std::abs(left - (box->width - 1 - right)), 16) << "text centred across";
  EXPECT_GE(top, 12);
  EXPECT_LE(button_top - bottom, 40) << "no empty band between the text and the button";
  EXPECT_GE(box->height, 100);
  EXPECT_LE(box->height, 200);
  // The button's border and its label in the bottom right corner, nothing in the bottom left.
  bool button_ink = false;
  bool left_ink = false;
  for (int y = button_top; y < box->height - 20; ++y) {
    for (int x = 0; x < box->width; ++x) {
      const Rgb p = pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      if (near(p, panel, 6)) continue;
      if (x > box->width - 20 - 88 - 2) button_ink = true;
      if (x < box->width / 2) left_ink = true;
    }
  }
  EXPECT_TRUE(button_ink);
  EXPECT_FALSE(left_ink);

  press_key(display_, box->window, XK_Return);
  EXPECT_EQ(second.wait(10s), 0);
  vantorine::testing::request_close(display_, main_window_->window);
  EXPECT_EQ(first_->wait(10s), 0);
}

}  // namespace
}  // namespace corvane
