#pragma once

#include <d3d11.h>

#include "platform/screen_capture.h"
#include "platform/windows/system/com_ptr.h"

namespace vantorine::platform::windows {

// A captured frame that lives in a Direct3D 11 texture: what the capture session hands to the
// frame handler. Reading it back copies the texture into a staging texture of the frame's size
// and format and maps that for reading and writing; the mapping ends when the frame goes, so
// the pixels are valid until the handler returns. NOT THREAD-SAFE: one capture thread.
class D3d11CapturedFrame final : public CapturedFrame {
 public:
  // `unchanged`: the frame only confirms that the last picture read still shows the screen;
  // it then has no texture.
  D3d11CapturedFrame(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture,
                     std::uint32_t width, std::uint32_t height, PixelFormat format,
                     bool unchanged = false);
  ~D3d11CapturedFrame() override;
  D3d11CapturedFrame(const D3d11CapturedFrame&) = delete;
  D3d11CapturedFrame& operator=(const D3d11CapturedFrame&) = delete;

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  PixelFormat format() const override { return format_; }
  bool unchanged() const override { return unchanged_; }
  Outcome<MappedPixels> read_back() override;
  std::variant<std::unique_ptr<Nv12Converter>, StepError> create_nv12_converter(
      std::uint32_t input_width, std::uint32_t input_height, std::uint32_t width,
      std::uint32_t height) override;

  // The handler read the pixels (a converter's output counts too).
  bool read() const { return read_; }
  void mark_read() { read_ = true; }

  ID3D11Device* device() const { return device_; }
  ID3D11DeviceContext* context() const { return context_; }
  ID3D11Texture2D* texture() const { return texture_; }

 private:
  ID3D11Device* device_;
  ID3D11DeviceContext* context_;
  ID3D11Texture2D* texture_;
  std::uint32_t width_;
  std::uint32_t height_;
  PixelFormat format_;
  bool unchanged_;
  bool read_ = false;
  ComPtr<ID3D11Texture2D> staging_;
  bool mapped_ = false;
};

}  // namespace vantorine::platform::windows
