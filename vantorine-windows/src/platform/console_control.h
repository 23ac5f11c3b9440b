#pragma once

#include <functional>

#include "common/result.h"

namespace vantorine::platform {

// Console control events: Ctrl+C, Ctrl+Break, the closing of the console, log-off and shutdown
// (on Linux the signals SIGINT, SIGTERM, SIGHUP and SIGQUIT). After `install`, every event
// calls `on_event` once on the watcher thread "ctrl-c"; the handler itself does nothing but
// wake the watcher, and the event counts as handled (the process is not ended by it). The
// watcher lives as long as the process. An Error is the facility's own description of why the
// handler could not be installed. Install once per process.
class ConsoleControl {
 public:
  virtual ~ConsoleControl() = default;
  virtual Status install(std::function<void()> on_event) = 0;
};

ConsoleControl& system_console_control();

}  // namespace vantorine::platform
