#pragma once

#include <memory>

#include "platform/screen_capture.h"

namespace vantorine::platform::windows {

// The capture capability queries of Windows: the Windows Runtime in the multithreaded
// apartment, ApiInformation for the contract and the session's properties, and
// GraphicsCaptureSession.IsSupported. A class the system does not register (REGDB_E_CLASSNOTREG
// on systems without Windows Graphics Capture) answers every query with that error.
std::unique_ptr<CaptureCapabilityQueries> new_wgc_capability_queries();

}  // namespace vantorine::platform::windows
