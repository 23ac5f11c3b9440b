#pragma once

#include <d3d11.h>

#include <memory>
#include <variant>

#include "platform/screen_capture.h"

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

}  // namespace vantorine::platform::windows
