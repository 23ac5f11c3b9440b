#pragma once

#include <d3d11.h>

#include <functional>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/screen_capture.h"
#include "platform/windows/system/wgc_abi.h"

namespace vantorine::platform::windows {

// What the frame loop reads from: the capture device, the started session's frame pool, the
// Windows Runtime device that remakes the pool, and the pool's current size (updated when the
// content's size changes).
struct WgcFrameSource {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  abi::IDirect3D11CaptureFramePool* pool = nullptr;
  abi::IDirect3DDevice* runtime_device = nullptr;
  abi::SizeInt32 pool_size{0, 0};
};

// The capture thread's loop, as ScreenCapture::start_capture promises it: the pool is polled
// with TryGetNextFrame between the thread's window messages. Frames come only when the screen
// changed. A frame is offered at once when the last offer is one interval (1/`fps`) old, else
// kept; a frame that the handler leaves unread is kept too (copied out of the pool, whose one
// buffer must go back) and offered again one interval later unless a newer one came. While
// nothing changes, an `unchanged` frame about once per interval tells the handler that its last
// picture still holds. A frame whose content size differs from the pool's is dropped and the
// pool remade at the new size, so every frame offered has the size of the pool that made it.
//
// Ends with success on WM_QUIT or when `halted` says so (checked once per pass), with the
// system's error text when the pool or a frame fails (access lost, device removed).
Status run_wgc_frame_loop(WgcFrameSource& source, std::uint32_t fps, const Clock& clock,
                          const FrameCallback& on_frame, const std::function<bool()>& halted);

}  // namespace vantorine::platform::windows
