#pragma once

#include <windows.h>

#include <string>

#include "platform/system_error.h"

namespace vantorine::platform::windows {

// A failed COM, Windows Runtime, Direct3D or Media Foundation call as the platform's system
// error: the result code, the description (the calling thread's error information when the
// call left some, else the system's message for the code, else empty) and the detailed form
// (the Windows Runtime's restricted description when there is one, else the description with
// the code). Call it right after the failed call: the thread's error information is taken.
SystemError com_error(HRESULT result);

// The error of a call that succeeded without handing back its object (E_POINTER).
SystemError null_object_error();

// The last Win32 error of the calling thread, the same way.
SystemError last_win32_error();

// The system's message for `code` without the trailing line break; empty when there is none.
std::string system_message(DWORD code);

}  // namespace vantorine::platform::windows
