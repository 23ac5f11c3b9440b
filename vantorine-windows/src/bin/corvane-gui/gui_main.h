#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace corvane {

// The desktop program's start-up, on the process's main thread (which becomes the window's).
// Returns the process's exit code, or an error, which the caller reports as "Error: {text}" with
// exit code 1. The early modes "--version-json", another instance running and "--help" answer 0
// after their output; "--probe-encoder" answers the probe's own exit code (its outcome already
// written). Otherwise the options are collected and the window runs until it is closed: 0, or
// the window system's error.
vantorine::Result<int> gui_main(const std::vector<std::string>& arguments);

}  // namespace corvane
