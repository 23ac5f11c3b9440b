#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace vantorine::platform {

// What each system gives the shared thread starter (threads.h).

// Names the calling thread for debuggers and crash reports. An empty name leaves the thread as
// it is; a name the system cannot hold whole is cut. Never fails: the name is no reason to.
void name_current_thread(std::string_view name);

// The text of a thread that could not be started, from the error the thread library reported.
std::string thread_start_failure_text(const std::error_code& code);

}  // namespace vantorine::platform
