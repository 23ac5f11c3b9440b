// An ordinary X client that records what is typed into it: a window with the input focus and an
// input context, read the way toolkits read text (XFilterEvent, then Xutf8LookupString; keymap
// changes are taken as Xlib expects a client to take them).
//
// x-text-recorder
//
// Prints "ready" once the window has the focus, then one line per key press that produced text:
// "<hex of the UTF-8 bytes> <keycode> <modifier state>". It runs until it is killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void print_text(const char* bytes, int length, const XKeyEvent& key) {
  std::string line;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    line += kHex[byte >> 4];
    line += kHex[byte & 0x0F];
  }
  std::printf("%s %u %u\n", line.c_str(), key.keycode, key.state);
  std::fflush(stdout);
}

}  // namespace

int main() {
  // A UTF-8 locale and Xlib's own input method, whatever the caller's environment names.
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr || !XSupportsLocale()) {
    std::fprintf(stderr, "x-text-recorder: no UTF-8 locale for Xlib\n");
    return 2;
  }
  XSetLocaleModifiers("@im=none");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x-text-recorder: cannot open the display\n");
    return 2;
  }
  XIM method = XOpenIM(display, nullptr, nullptr, nullptr);
  if (method == nullptr) {
    std::fprintf(stderr, "x-text-recorder: no input method\n");
    return 2;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 300, 0,
                                            0, WhitePixel(display, DefaultScreen(display)));
  XIC context = XCreateIC(method, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                          XNClientWindow, window, XNFocusWindow, window, nullptr);
  if (context == nullptr) {
    std::fprintf(stderr, "x-text-recorder: no input context\n");
    return 2;
  }
  long method_events = 0;
  XGetICValues(context, XNFilterEvents, &method_events, nullptr);
  XSelectInput(
      display, window,
      KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask | method_events);
  XMapWindow(display, window);
  XEvent event;
  do XNextEvent(display, &event);
  while (event.type != MapNotify);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSetICFocus(context);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<char> text(64);
  for (;;) {
    XNextEvent(display, &event);
    if (XFilterEvent(&event, None)) continue;
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    if (event.type != KeyPress) continue;
    KeySym keysym = NoSymbol;
    Status status = 0;
    int length = Xutf8LookupString(context, &event.xkey, text.data(), static_cast<int>(text.size()),
                                   &keysym, &status);
    if (status == XBufferOverflow) {
      text.resize(static_cast<std::size_t>(length) + 1);
      length = Xutf8LookupString(context, &event.xkey, text.data(), static_cast<int>(text.size()),
                                 &keysym, &status);
    }
    if ((status == XLookupChars || status == XLookupBoth) && length > 0) {
      print_text(text.data(), length, event.xkey);
    }
  }
}
