// The capture thread's frame loop against a scripted frame pool whose frames are real textures
// of a Direct3D 11 device, on a fake clock that moves 10 ms per look at the pool: when frames
// are offered, kept, offered again, confirmed unchanged, dropped at a size change, and how the
// loop ends.

#include <d3d11.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "platform/doubles/fake_clock.h"
#include "platform/windows/capture/wgc_frame_loop.h"
#include "platform/windows/system/com_ptr.h"
#include "platform/windows/system/wgc_abi.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;
namespace abi = platform::windows::abi;
using platform::windows::ComPtr;

constexpr auto kStep = 10ms;

// Counts references without owning anything: the test's objects live on its stack.
#define COUNTED_REFERENCES                                           \
  ULONG references = 1;                                              \
  ULONG STDMETHODCALLTYPE AddRef() override {                        \
    return ++references;                                             \
  }                                                                  \
  ULONG STDMETHODCALLTYPE Release() override {                       \
    return --references;                                             \
  }                                                                  \
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override {        \
    return E_NOTIMPL;                                                \
  }                                                                  \
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { \
    return E_NOTIMPL;                                                \
  }                                                                  \
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override {    \
    return E_NOTIMPL;                                                \
  }

// A frame's surface: the Direct3D surface of the Windows Runtime around one texture.
class ScriptedSurface final : public IInspectable, public abi::IDirect3DDxgiInterfaceAccess {
 public:
  explicit ScriptedSurface(ID3D11Texture2D* texture) : texture_(texture) {}
  COUNTED_REFERENCES
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown) {
      *out = static_cast<IInspectable*>(this);
    } else if (iid == abi::IID_IDirect3DDxgiInterfaceAccess) {
      *out = static_cast<abi::IDirect3DDxgiInterfaceAccess*>(this);
    } else {
      return E_NOINTERFACE;
    }
    ++references;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** out) override {
    return texture_->QueryInterface(iid, out);
  }

 private:
  ID3D11Texture2D* texture_;
};

class ScriptedFrame final : public abi::IDirect3D11CaptureFrame {
 public:
  ScriptedFrame(ID3D11Texture2D* texture, abi::SizeInt32 size) : surface(texture), size_(size) {}
  ScriptedSurface surface;
  COUNTED_REFERENCES
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_Surface(IInspectable** value) override {
    surface.AddRef();
    *value = static_cast<IInspectable*>(&surface);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(abi::TimeSpan*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ContentSize(abi::SizeInt32* value) override {
    *value = size_;
    return S_OK;
  }

 private:
  abi::SizeInt32 size_;
};

// A pool that hands out, at its n-th look (counted from 1), the frame or failure scripted for
// it, and nothing otherwise; each look moves the clock on by one step.
class ScriptedPool final : public abi::IDirect3D11CaptureFramePool {
 public:
  explicit ScriptedPool(platform::FakeClock& clock) : clock_(clock) {}
  std::map<int, ScriptedFrame*> frames;
  std::map<int, HRESULT> failures;
  std::vector<abi::SizeInt32> recreated;
  int looks = 0;
  COUNTED_REFERENCES
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Recreate(abi::IDirect3DDevice*, abi::DirectXPixelFormat format,
                                     INT32 buffers, abi::SizeInt32 size) override {
    EXPECT_EQ(format, abi::B8G8R8A8UIntNormalized);
    EXPECT_EQ(buffers, 1);
    recreated.push_back(size);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetNextFrame(abi::IDirect3D11CaptureFrame** frame) override {
    clock_.advance(kStep);
    ++looks;
    *frame = nullptr;
    if (auto failure = failures.find(looks); failure != failures.end()) return failure->second;
    if (auto found = frames.find(looks); found != frames.end()) {
      found->second->AddRef();
      *frame = found->second;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown*, abi::EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameArrived(abi::EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCaptureSession(abi::IGraphicsCaptureItem*,
                                                 abi::IGraphicsCaptureSession**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable**) override { return E_NOTIMPL; }

 private:
  platform::FakeClock& clock_;
};

// What the handler saw of one offer.
struct Offer {
  int look;
  bool unchanged;
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t blue;  // of the first pixel, when read
  bool operator==(const Offer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Offer& o) {
  return out << "{look " << o.look << (o.unchanged ? " unchanged " : " ") << o.width << "x"
             << o.height << " blue " << int{o.blue} << "}";
}

struct Loop {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  platform::FakeClock clock;
  ScriptedPool pool{clock};
  std::vector<ComPtr<ID3D11Texture2D>> textures;
  std::deque<ScriptedFrame> frames;
  std::vector<Offer> offers;
  // Offers (counted from 0) that the handler leaves unread.
  std::vector<int> unread;
  int last_look = 40;

  Loop() {
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                                device.put(), nullptr, context.put()),
              S_OK);
  }

  // A frame of one colour (its blue byte) at the pool's `look`-th look.
  void frame_at(int look, std::uint8_t blue, INT32 width = 64, INT32 height = 32) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4, blue);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    const D3D11_SUBRESOURCE_DATA initial{pixels.data(), static_cast<UINT>(width) * 4, 0};
    ComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, &initial, texture.put()), S_OK);
    frames.emplace_back(texture.get(), abi::SizeInt32{width, height});
    textures.push_back(std::move(texture));
    pool.frames[look] = &frames.back();
  }

  Status run(std::uint32_t fps = 10) {
    platform::windows::WgcFrameSource source{device.get(), context.get(), &pool, nullptr, {64, 32}};
    auto on_frame = [this](platform::CapturedFrame& frame) {
      const int index = static_cast<int>(offers.size());
      Offer offer{pool.looks, frame.unchanged(), frame.width(), frame.height(), 0};
      const bool reads = std::find(unread.begin(), unread.end(), index) == unread.end();
      if (!frame.unchanged() && reads) {
        auto mapped = frame.read_back();
        EXPECT_TRUE(mapped.ok());
        if (mapped.ok()) offer.blue = mapped->data[0];
      }
      offers.push_back(offer);
    };
    Status result = platform::windows::run_wgc_frame_loop(
        source, fps, clock, on_frame, [this] { return pool.looks >= last_look; });
    for (const ScriptedFrame& frame : frames) {
      EXPECT_EQ(frame.references, 1u);
      EXPECT_EQ(frame.surface.references, 1u);
    }
    return result;
  }
};

TEST(WgcFrameLoop, FirstFrameAtOnceThenTheNewestOfThoseThatCameWithinTheInterval) {
  Loop loop;
  loop.frame_at(1, 0x10);
  loop.frame_at(3, 0x30);
  loop.frame_at(5, 0x50);
  loop.last_look = 35;
  ASSERT_TRUE(loop.run(10).ok());
  const std::vector<Offer> expected = {
      {1, false, 64, 32, 0x10},
      // 100 ms after the first offer: the newer of the two kept frames.
      {11, false, 64, 32, 0x50},
      // Nothing changes: the last picture is confirmed once per interval.
      {21, true, 64, 32, 0},
      {31, true, 64, 32, 0},
  };
  EXPECT_EQ(loop.offers, expected);
}

TEST(WgcFrameLoop, AFrameLeftUnreadIsOfferedAgainAnIntervalLaterWithItsPixels) {
  Loop loop;
  loop.frame_at(1, 0x21);
  loop.unread = {0, 1};
  loop.last_look = 35;
  ASSERT_TRUE(loop.run(10).ok());
  const std::vector<Offer> expected = {
      {1, false, 64, 32, 0},
      {11, false, 64, 32, 0},
      // Read at last: the pixels kept from the pool's buffer, then confirmed unchanged.
      {21, false, 64, 32, 0x21},
      {31, true, 64, 32, 0},
  };
  EXPECT_EQ(loop.offers, expected);
}

TEST(WgcFrameLoop, ASizeChangeDropsItsFrameAndRemakesThePoolAtTheNewSize) {
  Loop loop;
  loop.frame_at(1, 0x11);
  loop.frame_at(13, 0x22, 80, 40);
  loop.frame_at(14, 0x33, 80, 40);
  loop.last_look = 20;
  ASSERT_TRUE(loop.run(10).ok());
  ASSERT_EQ(loop.pool.recreated.size(), 1u);
  EXPECT_EQ(loop.pool.recreated[0].Width, 80);
  EXPECT_EQ(loop.pool.recreated[0].Height, 40);
  const std::vector<Offer> expected = {
      {1, false, 64, 32, 0x11},
      {11, true, 64, 32, 0},
      // A confirmation does not hold back the change after it.
      {14, false, 80, 40, 0x33},
  };
  EXPECT_EQ(loop.offers, expected);
}

TEST(WgcFrameLoop, ALostPoolEndsTheLoopWithTheSystemsError) {
  Loop loop;
  loop.frame_at(1, 0x11);
  loop.pool.failures[3] = static_cast<HRESULT>(0x887A0005);  // DXGI_ERROR_DEVICE_REMOVED
  const Status result = loop.run(10);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error_text().find("0x887A0005"), std::string::npos) << result.error_text();
  EXPECT_EQ(loop.pool.looks, 3);
}

TEST(WgcFrameLoop, QuitMessageEndsTheLoopBeforeAnyFrame) {
  Loop loop;
  loop.frame_at(1, 0x11);
  MSG message;
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0));
  ASSERT_TRUE(loop.run(10).ok());
  EXPECT_EQ(loop.pool.looks, 0);
  EXPECT_TRUE(loop.offers.empty());
}

}  // namespace
}  // namespace vantorine::testing
