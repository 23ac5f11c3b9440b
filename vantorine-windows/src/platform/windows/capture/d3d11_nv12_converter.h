#pragma once

#include <d3d11.h>

#include <memory>
#include <variant>

#include "platform/screen_capture.h"
#include "platform/windows/system/com_ptr.h"

namespace vantorine::platform::windows {

// BGRA to NV12 with the Direct3D 11 video processor of `device`: the frame's texture goes
// through the processor into an NV12 texture of `width` x `height` (scaled from
// `input_width` x `input_height`), which is copied into a staging texture and mapped for
// reading. Each failure is named by its step ("cast video device", "CreateVideoProcessor",
// "Map NV12 staging", ...), or by a null-object text for a call that succeeded without its
// object. Converts only frames of the device it was made for (D3d11CapturedFrame).
std::variant<std::unique_ptr<Nv12Converter>, StepError> make_d3d11_nv12_converter(
    ID3D11Device* device, ID3D11DeviceContext* context, std::uint32_t input_width,
    std::uint32_t input_height, std::uint32_t width, std::uint32_t height);

// The converter's video processor: BGRA frames of `input_width` x `input_height` in, NV12 of
// `width` x `height` out, with its colour spaces set on `context` so that its NV12 is what the
// processor path makes (hevc_engine/bgra_to_nv12.h) and what the encoded stream says: the input
// is full-range RGB, BT.709 primaries and transfer (the desktop's sRGB), the output BT.709
// studio-range YCbCr. Left alone they would be full-range RGB in and BT.601 studio range out.
// Through ID3D11VideoContext1 (DXGI colour space types) when the context has it, else through the
// older colour-space structures. Steps: "CreateVideoProcessorEnumerator",
// "CheckVideoProcessorFormat(BGRA)", "CheckVideoProcessorFormat(NV12)", "CreateVideoProcessor".
struct Nv12VideoProcessor {
  ComPtr<ID3D11VideoProcessorEnumerator> enumerator;
  ComPtr<ID3D11VideoProcessor> processor;
};
std::variant<Nv12VideoProcessor, StepError> make_nv12_video_processor(
    ID3D11VideoDevice* video_device, ID3D11VideoContext* context, std::uint32_t input_width,
    std::uint32_t input_height, std::uint32_t width, std::uint32_t height);

}  // namespace vantorine::platform::windows
