#include <csignal>

#include "platform/process_signals.h"

namespace vantorine::platform {

void ignore_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace vantorine::platform
