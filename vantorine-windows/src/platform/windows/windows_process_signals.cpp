#include "platform/process_signals.h"

namespace vantorine::platform {

// A write to a closed pipe or socket fails with an error on Windows; no signal ends the process.
void ignore_broken_pipe_signal() {}

}  // namespace vantorine::platform
