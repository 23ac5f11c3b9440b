/*
 * Reads facts about a window from an X server for tests: the top-level window for a process id and
 * name, its size, whether it is viewable, its minimum-size hint, its first icon's size, and its
 * pixels as packed RGB. cardinal and icon_size each read at most two 32-bit items of a CARDINAL
 * property and free the returned buffer with XFree. find_window checks each direct child of the
 * root for _NET_WM_PID first and then the name. screenshot takes its size from window_size and
 * fills the row-major, three-bytes-per-pixel layout that Screenshot::at reads and write_ppm
 * writes.
 */
#include "support/x_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <fstream>

namespace corvane::testing {

namespace {

std::optional<unsigned long> cardinal(Display* display, Window window, const char* property) {
  // True means only-if-exists, so a property name the server has never interned gives None and
  // answers nothing, without creating the atom.
  const Atom atom = XInternAtom(display, property, True);
  if (atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The length 2 is counted in 32-bit units, and Xlib returns format-32 data as an array of long,
  // hence the unsigned long cast below.
  if (XGetWindowProperty(display, window, atom, 0, 2, False, XA_CARDINAL, &type, &format, &count,
                         &remaining, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  // An empty property or one of another format answers nothing, but the buffer is still freed.
  if (count >= 1 && format == 32) value = reinterpret_cast<unsigned long*>(data)[0];
  XFree(data);
  return value;
}

std::optional<std::string> name_of(Display* display, Window window) {
  char* name = nullptr;
  // XFetchName returns zero when the window has no WM_NAME.
  if (!XFetchName(display, window, &name) || !name) return std::nullopt;
  std::string text(name);
  XFree(name);
  return text;
}

}  // namespace

std::optional<Window> find_window(Display* display, pid_t pid, const std::string& name) {
  Window root_return = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
    return std::nullopt;
  }
  std::optional<Window> found;
  // Only the root's direct children are searched, and the loop stops at the first match.
  for (unsigned int n = 0; n < count && !found; ++n) {
    const auto owner = cardinal(display, children[n], "_NET_WM_PID");
    // A window without _NET_WM_PID is skipped before its name is fetched.
    if (owner && static_cast<pid_t>(*owner) == pid && name_of(display, children[n]) == name) {
      found = children[n];
    }
  }
  // XQueryTree can hand back a null list when the root has no children.
  if (children) XFree(children);
  return found;
}

WindowSize window_size(Display* display, Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  return WindowSize{attributes.width, attributes.height};
}

bool window_mapped(Display* display, Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  // IsViewable needs the window and all its ancestors mapped; a window that is mapped but sits
  // under an unmapped parent reads as false.
  return attributes.map_state == IsViewable;
}

std::optional<WindowSize> minimum_size(Display* display, Window window) {
  XSizeHints hints{};
  long supplied = 0;
  // A failed read and hints without PMinSize both answer nothing.
  if (!XGetWMNormalHints(display, window, &hints, &supplied) || !(hints.flags & PMinSize)) {
    return std::nullopt;
  }
  return WindowSize{hints.min_width, hints.min_height};
}

std::optional<WindowSize> icon_size(Display* display, Window window) {
  const Atom atom = XInternAtom(display, "_NET_WM_ICON", True);
  if (atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 2, False, XA_CARDINAL, &type, &format, &count,
                         &remaining, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<WindowSize> size;
  // _NET_WM_ICON begins with the first icon's width and height, so the two items requested are
  // exactly that pair.
  if (count == 2) {
    const auto* values = reinterpret_cast<unsigned long*>(data);
    size = WindowSize{static_cast<int>(values[0]), static_cast<int>(values[1])};
  }
  XFree(data);
  return size;
}

Colour Screenshot::at(int x, int y) const {
  // Pixels are row-major at three bytes each: in a 560-wide shot, (10, 2) starts at (2 × 560 + 10)
  // × 3 = 3390. Alpha is always 255.
  const auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  return Colour{p[0], p[1], p[2], 255};
}

bool Screenshot::write_ppm(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  // A binary PPM header: magic, width and height, maximum sample 255, then the raw RGB bytes.
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  // The stream's state reports a failed open or a failed write.
  return static_cast<bool>(out);
}

std::optional<Screenshot> screenshot(Display* display, Window window) {
  const WindowSize size = window_size(display, window);
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(size.width),
                            static_cast<unsigned>(size.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Screenshot shot{size.width, size.height, {}};
  shot.rgb.resize(static_cast<std::size_t>(size.width) * size.height * 3);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      auto* out = &shot.rgb[(static_cast<std::size_t>(y) * size.width + x) * 3];
      // The fixed shifts take red from bits 16–23, green from 8–15 and blue from 0–7; for example,
      // pixel 0x0B1220 gives (11, 18, 32).
      out[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> 16);
      out[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> 8);
      out[2] = static_cast<std::uint8_t>(pixel & image->blue_mask);
    }
  }
  XDestroyImage(image);
  return shot;
}

}  // namespace corvane::testing
