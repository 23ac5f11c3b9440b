#pragma once

#include "platform/screen_capture.h"

namespace vantorine::platform::windows {

// Starts a Windows Graphics Capture session of the monitor named by `settings` on a thread of
// its own ("wgc-capture") and returns once that thread has reported the start's outcome.
//
// The thread joins the multithreaded apartment, makes a Direct3D 11 device, activates the
// capture factories (first: where the system has no capture classes that is the refusal,
// REGDB_E_CLASSNOTREG, and nothing below is touched; Wine's
// CreateDirect3D11DeviceFromDXGIDevice is a stub that ends the process), wraps the device for
// the Windows Runtime, makes the monitor's capture item, a free-threaded frame pool of one
// buffer and the session with the settings asked for, and polls the pool with
// TryGetNextFrame between its window messages. A refused optional setting is reported as
// `OptionRefused` before the capture starts. Stopping sets the halt flag, posts WM_QUIT to the
// thread and joins it.
CaptureStart start_wgc_capture(const CaptureSettings& settings, FrameCallback on_frame);

}  // namespace vantorine::platform::windows
