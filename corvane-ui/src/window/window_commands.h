#pragma once

#include <chrono>
#include <string_view>

#include "common/result.h"

namespace corvane {

// What the frame loop asks of the native window (the toolkit's viewport commands). Main thread
// only; each takes effect before the next frame.
class WindowCommands {
 public:
  virtual ~WindowCommands() = default;
  virtual void set_visible(bool visible) = 0;
  // Ends the event loop once the close is let through (see handle_close_request).
  virtual void close() = 0;
  // Withdraws a close request that the window system delivered.
  virtual void cancel_close() = 0;
  // Runs another frame after at most `delay`, even without input.
  virtual void repaint_after(std::chrono::milliseconds delay) = 0;
  // Hands the pointer drag in progress to the window manager, which moves the window. Without
  // a window manager that offers it, nothing happens.
  virtual void start_drag() = 0;
};

// The system clipboard. Main thread only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // An Error carries the clipboard library's message.
  virtual vantorine::Status set_text(std::string_view text) = 0;
};

}  // namespace corvane
