#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace corvane {

// The desktop program's start-up, on the process's main thread (which becomes the window's).
// The early modes "--version-json", another instance running and "--help" answer success after
// their output (exit code 0); "--probe-encoder" ends the process itself. Otherwise the options
// are collected and the window runs until it is closed: success, or the window system's error,
// which the caller reports as "Error: {text}" with exit code 1.
vantorine::Status gui_main(const std::vector<std::string>& arguments);

}  // namespace corvane
