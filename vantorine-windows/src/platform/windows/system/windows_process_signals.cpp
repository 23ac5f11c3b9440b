#include "platform/process_signals.h"

namespace vantorine::platform {

// A write to a closed pipe or socket fails with an error on Windows; no signal ends the process.
void ignore_broken_pipe_signal() {}

// Windows ends a windowed program through its window's messages (close, end of session), which
// the window system handles; there is no signal to watch.
Status watch_quit_signals(std::function<void()> /*on_quit*/) {
  return {};
}

}  // namespace vantorine::platform
