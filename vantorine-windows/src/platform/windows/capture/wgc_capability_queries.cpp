/*
 * Answers capture capability questions through the Windows Runtime. initialize enters the runtime
 * apartment and keeps it. The three queries activate their factories on first use and keep them
 * for later calls. uninitialize drops the factories before it leaves the apartment. A failing call
 * answers with the system error for its HRESULT instead of a yes or no.
 */
#include "platform/windows/capture/wgc_capability_queries.h"

#include <optional>

#include "platform/windows/capture/wgc_runtime.h"
#include "platform/windows/system/com_apartment.h"
#include "platform/windows/system/com_error.h"
#include "platform/windows/system/wgc_abi.h"
#include "platform/windows/system/wide_text.h"

namespace vantorine::platform::windows {
namespace {

class WgcCapabilityQueries final : public CaptureCapabilityQueries {
 public:
  // The apartment is kept until uninitialize is called. If entering fails, that error is returned
  // and nothing is kept.
  std::optional<SystemError> initialize() override {
    auto entered = RuntimeApartment::enter();
    if (!entered.ok()) return entered.error();
    apartment_ = std::move(entered.value());
    return std::nullopt;
  }

  void uninitialize() override {
    // The factories are released before the apartment that made them is left.
    api_information_.reset();
    session_statics_.reset();
    apartment_.leave();
  }

  QueryAnswer api_contract_present(std::string_view contract, std::uint16_t major) override {
    abi::IApiInformationStatics* statics = nullptr;
    // A failed activation of ApiInformation is returned as that HRESULT's error, and the next
    // query tries the activation again.
    if (const HRESULT result = api_information(statics); FAILED(result)) return com_error(result);
    // The UTF-8 contract name becomes wide text for the runtime string.
    const std::wstring name = utf8_to_wide(contract);
    HStringReference text(name);
    boolean present = false;
    const HRESULT result = statics->IsApiContractPresentByMajor(text.get(), major, &present);
    if (FAILED(result)) return com_error(result);
    // The runtime's boolean becomes a plain answer, and any nonzero value counts as present.
    return present != 0;
  }

  QueryAnswer capture_supported() override {
    // The session statics are activated once and then reused. A failed activation leaves the field
    // empty, so the next call tries again.
    if (!session_statics_) {
      const HRESULT result =
          activation_factory(abi::kGraphicsCaptureSessionClass,
                             abi::IID_IGraphicsCaptureSessionStatics, session_statics_);
      if (FAILED(result)) return com_error(result);
      // An activation that succeeds without giving an object becomes the null-object error.
      if (!session_statics_) return null_object_error();
    }
    boolean supported = false;
    const HRESULT result = session_statics_->IsSupported(&supported);
    if (FAILED(result)) return com_error(result);
    // IsSupported's answer comes back as a plain yes or no.
    return supported != 0;
  }

  QueryAnswer property_present(std::string_view type, std::string_view property) override {
    abi::IApiInformationStatics* statics = nullptr;
    if (const HRESULT result = api_information(statics); FAILED(result)) return com_error(result);
    const std::wstring type_name = utf8_to_wide(type);
    const std::wstring property_name = utf8_to_wide(property);
    HStringReference type_text(type_name);
    HStringReference property_text(property_name);
    boolean present = false;
    const HRESULT result =
        statics->IsPropertyPresent(type_text.get(), property_text.get(), &present);
    if (FAILED(result)) return com_error(result);
    return present != 0;
  }

 private:
  // The ApiInformation factory, activated on first use and kept for the other queries.
  HRESULT api_information(abi::IApiInformationStatics*& statics) {
    if (!api_information_) {
      const HRESULT result = activation_factory(abi::kApiInformationClass,
                                                abi::IID_IApiInformationStatics, api_information_);
      if (FAILED(result)) return result;
      if (!api_information_) return E_POINTER;
    }
    // The pointer stays owned by api_information_, and the caller must not release it.
    statics = api_information_.get();
    return S_OK;
  }

  // Declared first: the factories go before the apartment that made them.
  RuntimeApartment apartment_;
  ComPtr<abi::IApiInformationStatics> api_information_;
  ComPtr<abi::IGraphicsCaptureSessionStatics> session_statics_;
};

}  // namespace

// Nothing is entered until initialize is called on the returned object.
std::unique_ptr<CaptureCapabilityQueries> new_wgc_capability_queries() {
  return std::make_unique<WgcCapabilityQueries>();
}

}  // namespace vantorine::platform::windows
