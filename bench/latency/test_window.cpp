// The latency benchmark's test window: a full-screen X11 window that draws a moving test
// pattern at 30 frames per second and paints a frame stamp (sequence, clicks seen, monotonic
// time) into every frame. A click redraws at once, with a new colour in the click panel and the
// click counted in the stamp; every click and key press is reported on standard output with the
// monotonic time at which the window read it, one line each:
//   ready <width> <height>
//   click <count> <nanoseconds>
//   key <keycode> <nanoseconds>
// Runs until it is killed; uses $DISPLAY.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "frame_stamp.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantorine::bench::kStampCell;
using vantorine::bench::kStampColumns;
using vantorine::bench::kStampRows;

// Where the moving box runs and where the click panel sits (the driver clicks its middle).
constexpr int kLaneTop = 300;
constexpr int kBox = 240;
constexpr int kBoxStep = 16;
constexpr int kPanelX = 1500;
constexpr int kPanelY = 700;
constexpr int kPanelSize = 300;
constexpr auto kFrameInterval = std::chrono::nanoseconds(33'333'333);

long long monotonic_ns(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

void report(const char* format, long long a, long long b) {
  std::printf(format, a, b);
  std::fflush(stdout);
}

// A desktop-like picture: gradients, a checker of flat blocks and patches of noise, so that the
// encoders do the work a real desktop gives them.
Pixmap paint_background(Display* display, Window window, int width, int height, GC gc) {
  XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap,
                               0, static_cast<char*>(std::malloc(std::size_t(width) * height * 4)),
                               width, height, 32, 0);
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long pixel = ((x * 255 / width) << 16) | ((y * 255 / height) << 8) |
                            (((x / 64 + y / 64) % 2) ? 0xC0 : 0x30);
      if ((x / 200 + y / 100) % 7 == 0) pixel ^= random() & 0x3F3F3F;
      XPutPixel(image, x, y, pixel);
    }
  }
  const Pixmap pixmap = XCreatePixmap(display, window, width, height, 24);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
  XDestroyImage(image);
  return pixmap;
}

Pixmap paint_box(Display* display, Window window, GC gc) {
  XImage* image =
      XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                   static_cast<char*>(std::malloc(kBox * kBox * 4)), kBox, kBox, 32, 0);
  std::mt19937 random(11);
  for (int y = 0; y < kBox; ++y) {
    for (int x = 0; x < kBox; ++x) {
      const unsigned long base = ((x / 30 + y / 30) % 2) ? 0xE04020 : 0x2040E0;
      XPutPixel(image, x, y, base ^ (random() & 0x1F1F1F));
    }
  }
  const Pixmap pixmap = XCreatePixmap(display, window, kBox, kBox, 24);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, kBox, kBox);
  XDestroyImage(image);
  return pixmap;
}

class TestWindow {
 public:
  TestWindow(Display* display, Window window, int width, int height)
      : display_(display), window_(window), width_(width), height_(height) {
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    background_ = paint_background(display_, window_, width_, height_, gc_);
    box_ = paint_box(display_, window_, gc_);
    XCopyArea(display_, background_, window_, gc_, 0, 0, width_, height_, 0, 0);
  }

  // One frame: the lane with the box at its next place, the click panel, and the stamp last,
  // with the time at which the drawing was issued.
  void draw_frame() {
    ++sequence_;
    const int span = width_ + kBox;
    const int x = static_cast<int>((sequence_ * kBoxStep) % span) - kBox;
    XCopyArea(display_, background_, window_, gc_, 0, kLaneTop, width_, kBox, 0, kLaneTop);
    XCopyArea(display_, box_, window_, gc_, 0, 0, kBox, kBox, x, kLaneTop);
    XSetForeground(display_, gc_, (clicks_ % 2) ? 0x30C030 : 0xC03030);
    XFillRectangle(display_, window_, gc_, kPanelX, kPanelY, kPanelSize, kPanelSize);

    const vantorine::bench::FrameStamp stamp{static_cast<std::uint16_t>(sequence_),
                                             static_cast<std::uint8_t>(clicks_),
                                             vantorine::bench::stamp_time(Clock::now())};
    const std::uint64_t bits = vantorine::bench::stamp_bits(stamp);
    std::vector<XRectangle> white, black;
    for (int cell = 0; cell < kStampRows * kStampColumns; ++cell) {
      const bool set = (bits >> (63 - cell)) & 1u;
      const XRectangle r{static_cast<short>((cell % kStampColumns) * kStampCell),
                         static_cast<short>((cell / kStampColumns) * kStampCell), kStampCell,
                         kStampCell};
      (set ? white : black).push_back(r);
    }
    XSetForeground(display_, gc_, 0xFFFFFF);
    XFillRectangles(display_, window_, gc_, white.data(), static_cast<int>(white.size()));
    XSetForeground(display_, gc_, 0x000000);
    XFillRectangles(display_, window_, gc_, black.data(), static_cast<int>(black.size()));
    // Wait until the server has drawn it, so the stamp's time is at most this round trip early.
    XSync(display_, False);
  }

  void click() { ++clicks_; }
  long long clicks() const { return clicks_; }

 private:
  Display* display_;
  Window window_;
  int width_;
  int height_;
  GC gc_;
  Pixmap background_;
  Pixmap box_;
  long long sequence_ = 0;
  long long clicks_ = 0;
};

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "test window: no X display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask =
      ButtonPressMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask | ExposureMask;
  const Window window =
      XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(display, window);
  for (XEvent event;;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  TestWindow test(display, window, width, height);
  test.draw_frame();
  report("ready %lld %lld\n", width, height);

  auto next_frame = Clock::now() + kFrameInterval;
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      const auto seen = Clock::now();
      if (event.type == ButtonPress) {
        test.click();
        report("click %lld %lld\n", test.clicks(), monotonic_ns(seen));
        test.draw_frame();
      } else if (event.type == KeyPress) {
        report("key %lld %lld\n", event.xkey.keycode, monotonic_ns(seen));
      }
    }
    const auto now = Clock::now();
    if (now >= next_frame) {
      test.draw_frame();
      next_frame += kFrameInterval;
      // A window that fell behind (a busy machine) keeps its cadence from now on instead of
      // drawing a burst of frames to catch up.
      if (Clock::now() > next_frame) next_frame = Clock::now() + kFrameInterval;
      continue;
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_frame - now);
    poll(&connection, 1, static_cast<int>(wait.count()) + 1);
  }
}
