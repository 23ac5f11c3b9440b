// The Direct3D 11 side of a captured frame on a real device: a texture filled on the device is
// read back through a staging texture, the frame handler's graphics-card path falls back to the
// processor path when the device has no video processor, and the bytes that reach the encoder
// are those of the picture on the device.

#include <d3d11.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture/frame_handler.h"
#include "hevc_engine/bgra_to_nv12.h"
#include "platform/doubles/fake_clock.h"
#include "platform/windows/capture/d3d11_captured_frame.h"
#include "platform/windows/system/com_ptr.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;
using platform::windows::ComPtr;
using platform::windows::D3d11CapturedFrame;

struct Device {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;

  Device() {
    const HRESULT result = D3D11CreateDevice(
        nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
        D3D11_SDK_VERSION, device.put(), nullptr, context.put());
    EXPECT_EQ(result, S_OK);
  }

  // A BGRA texture on the device holding `pixels` (packed rows of `width`).
  ComPtr<ID3D11Texture2D> texture(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                  std::uint32_t height) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const D3D11_SUBRESOURCE_DATA initial{pixels.data(), width * 4, 0};
    ComPtr<ID3D11Texture2D> out;
    EXPECT_EQ(device->CreateTexture2D(&desc, &initial, out.put()), S_OK);
    return out;
  }

  bool has_video_processor() const {
    ComPtr<ID3D11VideoDevice> video;
    return SUCCEEDED(device.query(IID_ID3D11VideoDevice, video)) && video;
  }
};

// A picture whose every byte differs from its neighbours, so that a row or byte out of place
// shows. Odd widths give rows whose pitch on the device is padded.
std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  return pixels;
}

std::vector<std::uint8_t> nv12_of(const std::uint8_t* bgra, std::uint32_t width,
                                  std::uint32_t height) {
  std::vector<std::uint8_t> nv12(std::size_t{width} * height * 3 / 2);
  convert_bgra_to_nv12_scalar(bgra, width, height, nv12.data(), width);
  return nv12;
}

TEST(D3d11CapturedFrame, ReadsBackThePicturePutOnTheDeviceWithItsRowPitch) {
  Device d;
  for (const auto& [width, height] : {std::pair{64u, 32u}, std::pair{50u, 18u}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const auto pixels = pattern(width, height);
    auto texture = d.texture(pixels, width, height);
    D3d11CapturedFrame frame(d.device.get(), d.context.get(), texture.get(), width, height,
                             platform::PixelFormat::Bgra8);
    auto mapped = frame.read_back();
    ASSERT_TRUE(mapped.ok()) << mapped.error().text;
    EXPECT_TRUE(frame.read());
    ASSERT_GE(mapped->row_pitch, std::size_t{width} * 4);
    for (std::uint32_t row = 0; row < height; ++row) {
      ASSERT_EQ(std::memcmp(mapped->data + row * mapped->row_pitch,
                            pixels.data() + std::size_t{row} * width * 4, std::size_t{width} * 4),
                0)
          << "row " << row;
    }
  }
}

TEST(D3d11CapturedFrame, AFrameWithoutTextureFailsItsReadbackInsteadOfCrashing) {
  Device d;
  D3d11CapturedFrame still(d.device.get(), d.context.get(), nullptr, 8, 8,
                           platform::PixelFormat::Bgra8, true);
  EXPECT_TRUE(still.unchanged());
  auto mapped = still.read_back();
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error().code, 0x80004003u);
  EXPECT_FALSE(still.read());
}

// The encoder pulled the last picture and the graphics-card path is on: with a video processor
// the NV12 picture comes from it; without one (software devices) the converter's creation fails
// at its first step, the session falls back for good, and the same frame is read back on the
// processor path, whose NV12 bytes equal those of the picture on the device.
TEST(D3d11CapturedFrame, GraphicsCardPathFailureFallsBackToTheProcessorPathWithTheSameBytes) {
  Device d;
  constexpr std::uint32_t kWidth = 96;
  constexpr std::uint32_t kHeight = 40;
  const auto pixels = pattern(kWidth, kHeight);
  auto texture = d.texture(pixels, kWidth, kHeight);

  platform::FakeClock clock;
  auto latest = std::make_shared<Guarded<LatestFrame>>();
  auto demand = std::make_shared<Guarded<FrameDemand>>();
  auto status = std::make_shared<Guarded<CapturePipelineStatus>>();
  {
    auto s = status->lock();
    s->requested_gpu = true;
    s->pipeline = CapturePipeline::GpuReadback;
  }
  FrameHandler handler(FrameHandlerConfig{33ms, latest, demand, status, kWidth, kHeight, true},
                       clock);
  {
    auto pulled = demand->lock();
    pulled->last_pull = clock.now();
    pulled->pulled = true;
  }
  D3d11CapturedFrame frame(d.device.get(), d.context.get(), texture.get(), kWidth, kHeight,
                           platform::PixelFormat::Bgra8);
  handler.handle_captured_frame(frame);

  const LatestFrame result = *latest->lock();
  const CapturePipelineStatus pipeline = *status->lock();
  if (d.has_video_processor()) {
    EXPECT_EQ(pipeline.pipeline, CapturePipeline::GpuReadback);
    ASSERT_TRUE(result.nv12);
    EXPECT_EQ(result.nv12->size(), std::size_t{kWidth} * kHeight * 3 / 2);
    return;
  }
  EXPECT_EQ(pipeline.pipeline, CapturePipeline::CpuFallback);
  EXPECT_EQ(pipeline.gpu_fallback_count, 1u);
  const std::string gpu_error = pipeline.last_gpu_error.value_or("");
  EXPECT_EQ(gpu_error.rfind("GPU NV12 converter init: cast video device [0x80004002]:", 0), 0u)
      << gpu_error;
  EXPECT_EQ(pipeline.capture_frame_errors, 0u);
  ASSERT_TRUE(result.bgra);
  ASSERT_EQ(result.bgra->size(), pixels.size());
  EXPECT_EQ(result.width, kWidth);
  EXPECT_EQ(result.height, kHeight);
  EXPECT_FALSE(result.nv12);
  EXPECT_EQ(nv12_of(result.bgra->data(), kWidth, kHeight), nv12_of(pixels.data(), kWidth, kHeight));

  // The fallback holds: the next frame goes to the processor path without another attempt.
  clock.advance(40ms);
  {
    auto pulled = demand->lock();
    pulled->last_pull = clock.now();
  }
  D3d11CapturedFrame next(d.device.get(), d.context.get(), texture.get(), kWidth, kHeight,
                          platform::PixelFormat::Bgra8);
  handler.handle_captured_frame(next);
  EXPECT_TRUE(next.read());
  EXPECT_EQ(status->lock()->gpu_fallback_count, 1u);
}

}  // namespace
}  // namespace vantorine::testing
