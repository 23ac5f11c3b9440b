// The Windows encoder platform: Media Foundation's hardware video encoder transforms
// (MFTEnumEx, and MFTEnum2 for one adapter), COM and Media Foundation start-up per thread, and
// the DXGI adapters. Media Foundation is reached through its run-time binding only: where the
// system has none, its start-up fails with the loader's error and nothing else is called.
#include <mfapi.h>
#include <mftransform.h>
#include <objbase.h>

#include "platform/windows/encoder/mf_encoder_platform.h"

#include "platform/encoder_transform.h"
#include "platform/windows/encoder/dxgi_adapters.h"
#include "platform/windows/encoder/mf_encoder_transform.h"
#include "platform/windows/encoder/mf_library.h"
#include "platform/windows/encoder/mf_media_type.h"
#include "platform/windows/system/com_error.h"

namespace vantorine::platform {
namespace {

using windows::com_error;
using windows::ComPtr;

constexpr UINT32 kHardwareSorted = MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER;

// The enumeration's adapter attribute (mftransform.h of newer SDKs; MinGW-w64 lacks it):
// the adapter's LUID. {1D39518C-E220-4DA8-A07F-BA172552D6B1}
constexpr GUID kMftEnumAdapterLuid = {
    0x1d39518c, 0xe220, 0x4da8, {0xa0, 0x7f, 0xba, 0x17, 0x25, 0x52, 0xd6, 0xb1}};

// Wraps and frees the system's activation array; every object gets one owner.
EncoderActivations take_activations(const windows::MfFunctions& functions, IMFActivate** array,
                                    UINT32 count) {
  EncoderActivations activations;
  for (UINT32 i = 0; i < count; ++i) {
    if (array[i] == nullptr) continue;
    activations.push_back(windows::make_mf_activation(functions, ComPtr<IMFActivate>(array[i])));
  }
  CoTaskMemFree(array);
  return activations;
}

class MfEncoderPlatform final : public EncoderPlatform {
 public:
  explicit MfEncoderPlatform(const windows::MfLibrary& library) : library_(library) {}

  SystemStatus initialize_com() override {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(result)) return com_error(result);
    return {};
  }
  void uninitialize_com() override { CoUninitialize(); }

  // Where Media Foundation cannot be bound, this is the one failure callers see: the encoder
  // search never gets further than the start-up.
  SystemStatus start_media() override {
    if (!library_.bound()) return com_error(library_.error);
    const HRESULT result = library_.functions.startup(MF_VERSION, MFSTARTUP_FULL);
    if (FAILED(result)) return com_error(result);
    return {};
  }
  void shutdown_media() override {
    if (library_.bound()) (void)library_.functions.shutdown();
  }

  SystemResult<EncoderActivations> enumerate_video_encoders(
      std::optional<std::uint64_t> adapter_luid) override {
    if (!library_.bound()) return com_error(library_.error);
    const windows::MfFunctions& mf = library_.functions;
    IMFActivate** array = nullptr;
    UINT32 count = 0;
    if (!adapter_luid) {
      const HRESULT result = mf.enumerate_transforms(MFT_CATEGORY_VIDEO_ENCODER, kHardwareSorted,
                                                     nullptr, nullptr, &array, &count);
      if (FAILED(result)) return com_error(result);
      return take_activations(mf, array, count);
    }
    // Systems before Windows 10 1703 lack MFTEnum2; the adapter-bound search is then skipped.
    if (mf.enumerate_transforms_with_attributes == nullptr) {
      return com_error(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    }
    ComPtr<IMFAttributes> attributes;
    HRESULT result = mf.create_attributes(attributes.put(), 1);
    if (FAILED(result)) return com_error(result);
    // The attribute's documented type is a LUID, stored as its 8 bytes.
    LUID luid{};
    luid.LowPart = static_cast<DWORD>(*adapter_luid & 0xFFFFFFFFu);
    luid.HighPart = static_cast<LONG>(*adapter_luid >> 32);
    result = attributes->SetBlob(kMftEnumAdapterLuid, reinterpret_cast<const UINT8*>(&luid),
                                 sizeof luid);
    if (FAILED(result)) return com_error(result);
    result =
        mf.enumerate_transforms_with_attributes(MFT_CATEGORY_VIDEO_ENCODER, kHardwareSorted,
                                                nullptr, nullptr, attributes.get(), &array, &count);
    if (FAILED(result)) return com_error(result);
    return take_activations(mf, array, count);
  }

  std::vector<GraphicsAdapter> graphics_adapters() override {
    return windows::dxgi_graphics_adapters();
  }

  SystemResult<std::unique_ptr<MediaType>> create_media_type() override {
    if (!library_.bound()) return com_error(library_.error);
    return windows::create_mf_media_type(library_.functions);
  }

 private:
  const windows::MfLibrary& library_;
};

}  // namespace

namespace windows {

std::unique_ptr<EncoderPlatform> new_mf_encoder_platform(const MfLibrary& library) {
  return std::make_unique<MfEncoderPlatform>(library);
}

}  // namespace windows

EncoderPlatform& system_encoder_platform() {
  // Never destroyed: it holds nothing to release, and an encoder thread still running while the
  // process exits may still be shutting its encoder down.
  static MfEncoderPlatform* const platform = new MfEncoderPlatform(windows::media_foundation());
  return *platform;
}

}  // namespace vantorine::platform
