#pragma once

#include <string_view>

namespace vantorine::platform {

// Names the calling thread for debuggers and crash reports (SetThreadDescription, looked up at
// run time: systems before Windows 10 version 1607 lack it, and the name is no reason to fail).
void name_current_thread(std::string_view name);

}  // namespace vantorine::platform
