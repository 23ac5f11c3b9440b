/*
 * Starts an Xvfb server, points the process at it, and paints a synthetic background onto the root
 * window through one Xlib connection. That connection is then closed with its resources retained.
 * The same seed always gives the same noise.
 */
#include "support/painted_desktop.h"

#include <cstdlib>
#include <random>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantorine::testing {
namespace {

void paint_root(Display* display, int width, int height, unsigned seed) {
  const Window root = DefaultRootWindow(display);
  XImage* image = XCreateImage(display, DefaultVisual(display, 0), 24, ZPixmap, 0,
                               static_cast<char*>(std::malloc(std::size_t(width) * height * 4)),
                               width, height, 32, 0);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red grows with x and green with y; blue alternates between two levels on a 64-pixel
      // checkerboard. For example, at x=64, y=0 on a 640-wide screen, red is 64*255/640 = 25,
      // green is 0 and blue is 0xC0.
      unsigned long pixel = ((x * 255 / width) << 16) | ((y * 255 / height) << 8) |
                            (((x / 64 + y / 64) % 2) ? 0xC0 : 0x30);
      // Blocks where x/200 + y/100 is a multiple of 7, the top-left block included, get random
      // bits XORed into every channel.
      if ((x / 200 + y / 100) % 7 == 0) pixel ^= random() & 0x3F3F3F;
      XPutPixel(image, x, y, pixel);
    }
  }
  const Pixmap pixmap = XCreatePixmap(display, root, width, height, 24);
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  XFreeGC(display, gc);
  XDestroyImage(image);
  // XSync makes the server apply the background before the connection is closed.
  XSync(display, False);
}

}  // namespace

std::unique_ptr<XvfbServer> start_painted_desktop(int width, int height, unsigned seed) {
  auto server = XvfbServer::start(width, height, 24);
  if (!server) return nullptr;
  server->use();
  Display* display = XOpenDisplay(nullptr);
  // If no client connection can be made, the server is dropped and destroyed.
  if (display == nullptr) return nullptr;
  paint_root(display, width, height, seed);
  // The background must outlive this connection.
  XSetCloseDownMode(display, RetainPermanent);
  XCloseDisplay(display);
  return server;
}

}  // namespace vantorine::testing
