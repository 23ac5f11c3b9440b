#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "console/console_settings.h"
#include "platform/console_control.h"
#include "platform/environment.h"
#include "platform/random_source.h"
#include "platform/threads.h"

namespace vantorine {

// What the console host talks to: the program's entry (main.cpp) hands in the system's, tests
// doubles. The four pointers are required.
struct ConsoleServices {
  const platform::Environment* environment = nullptr;
  platform::ConsoleControl* console_control = nullptr;
  // Draws the password of a start without one.
  platform::RandomSource* random = nullptr;
  // Writes to the standard output stream and flushes, so that a pipe sees each text at once.
  std::function<void(std::string_view)> write_output;
  // Starts the warm-up thread; `console_main` joins it before it returns.
  platform::ThreadStarter* threads = nullptr;
  // The warm-up's work, run on the thread "probe-warm-up" once the server runs: fills the
  // hardware probe's "auto" cell, so that the first browser's "hello" finds it filled.
  std::function<void()> warm_hardware_probe;
  // Run on the same thread before the probe: says at once, with a "capture: " line, when the
  // screen cannot be captured at all (no display), instead of only when a browser asks.
  std::function<void()> check_display;
};

// The console host: settings, backend, host server, banner, then serving until the first
// console control event, then the server is stopped and the warm-up joined. Success ends the
// process with exit code 0; an error text with exit code 1 after `console_error_line` of it on
// standard error. Returns with no thread of its own left running but the console control's
// watcher (see the list of the host's threads above `NativeDesktopBackend`).
Status console_main(const std::vector<std::string>& arguments, ConsoleServices services);

}  // namespace vantorine
