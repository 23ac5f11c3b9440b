#include "platform/windows/system/com_apartment.h"

#include <objbase.h>
#include <roapi.h>

#include "platform/windows/system/com_error.h"

namespace vantorine::platform::windows {
namespace {

class CountedMtaUsage final : public MtaUsage {
 public:
  explicit CountedMtaUsage(CO_MTA_USAGE_COOKIE cookie) : cookie_(cookie) {}
  ~CountedMtaUsage() override { CoDecrementMTAUsage(cookie_); }
  CountedMtaUsage(const CountedMtaUsage&) = delete;
  CountedMtaUsage& operator=(const CountedMtaUsage&) = delete;

 private:
  CO_MTA_USAGE_COOKIE cookie_;
};

}  // namespace

Outcome<ComApartment> ComApartment::enter() {
  const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(result)) return com_error(result);
  ComApartment apartment;
  apartment.joined_ = true;
  return apartment;
}

void ComApartment::leave() {
  if (joined_) CoUninitialize();
  joined_ = false;
}

Outcome<RuntimeApartment> RuntimeApartment::enter() {
  const HRESULT result = RoInitialize(RO_INIT_MULTITHREADED);
  if (FAILED(result)) return com_error(result);
  RuntimeApartment apartment;
  apartment.joined_ = true;
  return apartment;
}

void RuntimeApartment::leave() {
  if (joined_) RoUninitialize();
  joined_ = false;
}

Outcome<std::unique_ptr<MtaUsage>> increment_mta_usage() {
  CO_MTA_USAGE_COOKIE cookie = nullptr;
  const HRESULT result = CoIncrementMTAUsage(&cookie);
  if (FAILED(result)) return com_error(result);
  return std::unique_ptr<MtaUsage>(std::make_unique<CountedMtaUsage>(cookie));
}

}  // namespace vantorine::platform::windows
