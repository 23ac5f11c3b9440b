#include "platform/windows/encoder/dxgi_adapters.h"

#include <dxgi.h>

#include "platform/windows/system/com_ptr.h"

namespace vantorine::platform::windows {
namespace {

constexpr UINT kMaxAdapters = 16;

}  // namespace

std::vector<GraphicsAdapter> dxgi_graphics_adapters() {
  std::vector<GraphicsAdapter> adapters;
  ComPtr<IDXGIFactory1> factory;
  if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, factory.put_void())) || !factory) {
    return adapters;
  }
  for (UINT index = 0; index < kMaxAdapters; ++index) {
    ComPtr<IDXGIAdapter1> adapter;
    if (FAILED(factory->EnumAdapters1(index, adapter.put())) || !adapter) break;
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(adapter->GetDesc1(&desc))) continue;
    const std::uint64_t luid =
        (std::uint64_t{static_cast<std::uint32_t>(desc.AdapterLuid.HighPart)} << 32) |
        desc.AdapterLuid.LowPart;
    adapters.push_back(GraphicsAdapter{desc.VendorId, luid});
  }
  return adapters;
}

}  // namespace vantorine::platform::windows
