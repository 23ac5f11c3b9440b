#pragma once

namespace vantorine::platform {

// Makes a write to a closed pipe or socket fail with an error instead of ending the process (on
// Linux: SIGPIPE ignored). The desktop program writes to its tunnel agent's pipes and to browser
// sockets, any of which may go away at any time. Call once at start, before any thread starts.
void ignore_broken_pipe_signal();

}  // namespace vantorine::platform
