/*
 * Asks an EWMH window manager to begin an interactive move of a GLFW window on X11, using the
 * pointer's current position. The request goes to the root window as a _NET_WM_MOVERESIZE client
 * message. It returns false, sending nothing, when there is no X11 display or window, or when the
 * manager does not list that atom in _NET_SUPPORTED.
 */
#include "app/window_move.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace corvane {

namespace {

constexpr long kMoveResizeMove = 8;     // _NET_WM_MOVERESIZE_MOVE
constexpr long kSourceApplication = 1;  // a normal application asks

// Whether the window manager lists `atom` in _NET_SUPPORTED on the root window.
bool window_manager_supports(Display* display, Window root, Atom atom) {
  // Passing True returns None when no client has created the atom, which means no EWMH manager has
  // set the list.
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
  if (supported == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // Up to 4096 atoms are read, and any remainder is ignored. Xlib hands back format-32 data as
  // longs, which is why it can be read as Atom.
  if (XGetWindowProperty(display, root, supported, 0, 4096, False, XA_ATOM, &type, &format, &count,
                         &remaining, &data) != Success ||
      !data) {
    return false;
  }
  bool found = false;
  const Atom* atoms = reinterpret_cast<const Atom*>(data);
  for (unsigned long n = 0; n < count && !found; ++n) found = atoms[n] == atom;
  XFree(data);
  return found;
}

}  // namespace

bool begin_window_move(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  const Window native = glfwGetX11Window(window);
  if (!display || native == None) return false;
  const Window root = DefaultRootWindow(display);
  const Atom move_resize = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  if (!window_manager_supports(display, root, move_resize)) return false;

  Window root_return = None;
  Window child = None;
  int root_x = 0;
  int root_y = 0;
  int window_x = 0;
  int window_y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, native, &root_return, &child, &root_x, &root_y, &window_x, &window_y,
                &mask);
  // The button press holds an implicit grab, which would keep the window manager from taking
  // the pointer.
  XUngrabPointer(display, CurrentTime);

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = native;
  event.xclient.message_type = move_resize;
  event.xclient.format = 32;
  // The EWMH order is root x, root y, direction, button, source indication.
  event.xclient.data.l[0] = root_x;
  event.xclient.data.l[1] = root_y;
  event.xclient.data.l[2] = kMoveResizeMove;
  event.xclient.data.l[3] = Button1;
  event.xclient.data.l[4] = kSourceApplication;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return true;
}

}  // namespace corvane
