#pragma once

#include <functional>

#include "common/result.h"

namespace vantorine::platform {

// Makes a write to a closed pipe or socket fail with an error instead of ending the process (on
// Linux: SIGPIPE ignored). The desktop program writes to its tunnel agent's pipes and to browser
// sockets, any of which may go away at any time. Call once at start, before any thread starts.
void ignore_broken_pipe_signal();

// The system asks the desktop program to end: on Linux SIGTERM (a service manager, the session's
// end, kill), SIGINT (Ctrl+C, a script's interrupt) and SIGHUP (the terminal or session went).
// After `watch_quit_signals`, each of them calls `on_quit` once on the watcher thread
// "quit-signals" and no longer ends the process by itself, whatever disposition the program was
// started with: an "ignore" handed down by a shell's background job or by nohup is replaced, and
// a blocked signal is unblocked on the calling thread (and the threads it starts later). The
// handler only wakes the watcher; `on_quit` must be thread-safe and should only ask the program
// to quit. The watcher lives as long as the process. On Windows nothing is installed: a windowed
// program is asked to end through its window. Install once per process; an Error is the
// system's description of why the watch could not be set up.
Status watch_quit_signals(std::function<void()> on_quit);

}  // namespace vantorine::platform
