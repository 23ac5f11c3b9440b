#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace corvane {

// The desktop program's start-up, on the process's main thread (which becomes the window's).
// The early modes ("--version-json", "--probe-encoder", another instance running, "--help") end
// the process themselves. Otherwise the options are collected and the window runs until it is
// closed: success, or the window system's error, which the caller reports as "Error: {text}"
// with exit code 1.
vantorine::Status gui_main(const std::vector<std::string>& arguments);

}  // namespace corvane
