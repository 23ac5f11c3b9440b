/*
 * Wraps one captured Direct3D 11 texture for the frame handler and reads it back on demand.
 * read_back copies the texture into a staging texture that it makes on the first call and then
 * reuses. It maps that texture and keeps the mapping until the next read_back or the frame's
 * destruction. create_nv12_converter passes this frame's device and context to the converter
 * factory, so the converter works on the same device as the texture.
 */
#include "platform/windows/capture/d3d11_captured_frame.h"

#include "platform/system_result.h"
#include "platform/windows/capture/d3d11_nv12_converter.h"
#include "platform/windows/system/com_error.h"

namespace vantorine::platform::windows {
namespace {

// Puts the step before the system's text, for example "Map staging: " followed by the text for the
// failing HRESULT, and keeps the code that com_error gives.
SystemError step_error(const char* step, HRESULT result) {
  SystemError error = com_error(result);
  error.text = std::string(step) + ": " + system_error_text(error);
  return error;
}

}  // namespace

// Stores the device, context and texture as bare pointers without taking a reference. They must
// outlive the frame, because the destructor still calls the context.
D3d11CapturedFrame::D3d11CapturedFrame(ID3D11Device* device, ID3D11DeviceContext* context,
                                       ID3D11Texture2D* texture, std::uint32_t width,
                                       std::uint32_t height, PixelFormat format, bool unchanged)
    : device_(device),
      context_(context),
      texture_(texture),
      width_(width),
      height_(height),
      format_(format),
      unchanged_(unchanged) {}

// Ends any mapping left by read_back, so the pixels it returned stay valid exactly until the frame
// goes.
D3d11CapturedFrame::~D3d11CapturedFrame() {
  if (mapped_) context_->Unmap(staging_.get(), 0);
}

Outcome<MappedPixels> D3d11CapturedFrame::read_back() {
  // An unchanged frame has no texture, so reading it back fails with E_POINTER and does not touch
  // the device.
  if (texture_ == nullptr) {
    return step_error("frame texture", E_POINTER);
  }
  if (!staging_) {
    D3D11_TEXTURE2D_DESC source{};
    texture_->GetDesc(&source);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width_;
    desc.Height = height_;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = source.Format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    const HRESULT created = device_->CreateTexture2D(&desc, nullptr, staging_.put());
    if (FAILED(created)) return step_error("CreateTexture2D(staging)", created);
    if (!staging_) return step_error("CreateTexture2D(staging)", E_POINTER);
  }
  // A texture that an earlier call left mapped is unmapped first, because the copy below writes
  // into it.
  if (mapped_) {
    context_->Unmap(staging_.get(), 0);
    mapped_ = false;
  }
  // The pool's texture can be larger than the frame's content only for the one frame that
  // shows a size change, which the session drops; the region keeps the copy inside both.
  D3D11_BOX region{0, 0, 0, width_, height_, 1};
  context_->CopySubresourceRegion(staging_.get(), 0, 0, 0, 0, texture_, 0, &region);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const HRESULT result = context_->Map(staging_.get(), 0, D3D11_MAP_READ_WRITE, 0, &mapped);
  if (FAILED(result)) return step_error("Map staging", result);
  if (mapped.pData == nullptr) return step_error("Map staging", E_POINTER);
  mapped_ = true;
  read_ = true;
  // Rows must be stepped by RowPitch, which can be wider than the width times four bytes; the
  // pointer stays valid until the next read_back or the destructor.
  return MappedPixels{static_cast<const std::uint8_t*>(mapped.pData),
                      static_cast<std::size_t>(mapped.RowPitch),
                      {}};
}

std::variant<std::unique_ptr<Nv12Converter>, StepError> D3d11CapturedFrame::create_nv12_converter(
    std::uint32_t input_width, std::uint32_t input_height, std::uint32_t width,
    std::uint32_t height) {
  // The converter gets this frame's device and context, so it can open later frames' textures of
  // the same device.
  return make_d3d11_nv12_converter(device_, context_, input_width, input_height, width, height);
}

}  // namespace vantorine::platform::windows
