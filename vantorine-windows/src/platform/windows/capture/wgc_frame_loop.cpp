#include "platform/windows/capture/wgc_frame_loop.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/system_result.h"
#include "platform/windows/capture/d3d11_captured_frame.h"
#include "platform/windows/system/com_error.h"
#include "platform/windows/system/com_ptr.h"

namespace vantorine::platform::windows {
namespace {

// How long the thread waits for window messages between two looks at the frame pool. The pool
// holds one buffer, so a frame that waits here holds back the next one at most this long.
constexpr DWORD kPollMilliseconds = 1;

Status failed(HRESULT result) {
  return make_error(system_error_text(com_error(result)));
}

// The texture behind a frame of the pool.
HRESULT frame_texture(abi::IDirect3D11CaptureFrame* frame, ComPtr<ID3D11Texture2D>& texture) {
  ComPtr<IInspectable> surface;
  HRESULT result = frame->get_Surface(surface.put());
  if (FAILED(result)) return result;
  if (!surface) return E_POINTER;
  ComPtr<abi::IDirect3DDxgiInterfaceAccess> access;
  result = surface.query(abi::IID_IDirect3DDxgiInterfaceAccess, access);
  if (FAILED(result)) return result;
  result = access->GetInterface(IID_ID3D11Texture2D, texture.put_void());
  if (SUCCEEDED(result) && !texture) return E_POINTER;
  return result;
}

// The last frame that could not be offered or was not read: a copy of its pixels.
class HeldFrame {
 public:
  HRESULT keep(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture,
               std::uint32_t width, std::uint32_t height) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    D3D11_TEXTURE2D_DESC held{};
    if (texture_) texture_->GetDesc(&held);
    if (!texture_ || held.Width != desc.Width || held.Height != desc.Height ||
        held.Format != desc.Format) {
      desc.MipLevels = 1;
      desc.ArraySize = 1;
      desc.MiscFlags = 0;
      desc.BindFlags = 0;
      desc.CPUAccessFlags = 0;
      desc.Usage = D3D11_USAGE_DEFAULT;
      const HRESULT result = device->CreateTexture2D(&desc, nullptr, texture_.put());
      if (FAILED(result)) return result;
      if (!texture_) return E_POINTER;
    }
    context->CopyResource(texture_.get(), texture);
    pending_ = true;
    width_ = width;
    height_ = height;
    return S_OK;
  }

  bool pending() const { return pending_; }
  void offered() { pending_ = false; }
  void drop() {
    texture_.reset();
    pending_ = false;
  }
  ID3D11Texture2D* texture() const { return texture_.get(); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  ComPtr<ID3D11Texture2D> texture_;
  bool pending_ = false;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace

Status run_wgc_frame_loop(WgcFrameSource& source, std::uint32_t fps, const Clock& clock,
                          const FrameCallback& on_frame, const std::function<bool()>& halted) {
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / std::max(fps, 1u));
  HeldFrame held;
  // The last frame offered; unchanged frames are not paced by it, nor do they pace the frames
  // after them (a change right after a confirmation is offered at once).
  std::optional<MonoTime> last_offer;
  std::optional<MonoTime> last_still;
  bool last_read = false;
  std::uint32_t shown_width = 0;
  std::uint32_t shown_height = 0;

  // Offers a frame; true when the handler read it.
  auto offer = [&](ID3D11Texture2D* texture, std::uint32_t width, std::uint32_t height) {
    D3d11CapturedFrame frame(source.device, source.context, texture, width, height,
                             PixelFormat::Bgra8);
    on_frame(frame);
    last_offer = clock.now();
    last_still = last_offer;
    last_read = frame.read();
    if (last_read) {
      shown_width = width;
      shown_height = height;
    }
    return last_read;
  };

  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return {};
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (halted()) return {};

    ComPtr<abi::IDirect3D11CaptureFrame> frame;
    HRESULT result = source.pool->TryGetNextFrame(frame.put());
    if (FAILED(result)) return failed(result);
    const MonoTime now = clock.now();
    const bool due = !last_offer || now - *last_offer >= interval;
    if (frame) {
      abi::SizeInt32 content{0, 0};
      result = frame->get_ContentSize(&content);
      if (FAILED(result)) return failed(result);
      if (content.Width != source.pool_size.Width || content.Height != source.pool_size.Height) {
        // The frame that shows the change is dropped; the next one has the new size.
        frame.reset();
        held.drop();
        source.pool_size = content;
        result =
            source.pool->Recreate(source.runtime_device, abi::B8G8R8A8UIntNormalized, 1, content);
        if (FAILED(result)) return failed(result);
        continue;
      }
      ComPtr<ID3D11Texture2D> texture;
      result = frame_texture(frame.get(), texture);
      if (FAILED(result)) return failed(result);
      const auto width = static_cast<std::uint32_t>(content.Width);
      const auto height = static_cast<std::uint32_t>(content.Height);
      if (due && offer(texture.get(), width, height)) {
        held.offered();
        continue;
      }
      // Unread or too soon: kept for a later offer, the pool's buffer goes back.
      result = held.keep(source.device, source.context, texture.get(), width, height);
      if (FAILED(result)) return failed(result);
      continue;
    }
    if (due && held.pending()) {
      if (offer(held.texture(), held.width(), held.height())) held.offered();
    } else if (due && last_read && (!last_still || now - *last_still >= interval)) {
      D3d11CapturedFrame still(source.device, source.context, nullptr, shown_width, shown_height,
                               PixelFormat::Bgra8, true);
      on_frame(still);
      last_still = now;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollMilliseconds, QS_ALLINPUT);
  }
}

}  // namespace vantorine::platform::windows
