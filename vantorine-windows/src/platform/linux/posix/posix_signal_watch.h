#pragma once

#include <semaphore.h>

#include <functional>
#include <span>

#include "common/result.h"

namespace vantorine::platform {

// Hands `signals` to a watcher thread named `thread_name` that calls `on_signal` once per signal
// that arrives. `handler` is the caller's own signal handler, whose only work is to post `wake`
// (sem_post is async-signal-safe); each caller keeps its own semaphore and handler, so two
// watchers in one process never share a wake. Installs the handler over whatever disposition was
// inherited (SIG_IGN survives exec, so a program started in the background by a shell or under
// nohup would otherwise never hear these) and unblocks the signals, which a parent may hand down
// blocked. The thread is detached: it waits without a time limit for as long as the process
// lives. Call once per semaphore.
Status watch_signals(sem_t& wake, void (*handler)(int), std::span<const int> signals,
                     const char* thread_name, std::function<void()> on_signal);

}  // namespace vantorine::platform
