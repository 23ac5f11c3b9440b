#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "contracts/desktop_backend.h"
#include "contracts/desktop_services.h"
#include "desktop/desktop_state.h"

namespace vantorine {

inline constexpr std::string_view kLifecycleLockUnusable = "桌面生命周期锁不可用";

// Guarded by the lifecycle mutex, which every request holds for its whole run.
struct LifecycleState {
  bool browser_owned = false;
};

// The desktop backend object. Requests are serialised by the lifecycle mutex; the warm-up path
// takes `lifecycle()` itself and calls the dispatcher directly.
class NativeDesktopBackend final : public DesktopBackend {
 public:
  NativeDesktopBackend(std::string format_preference, std::uint32_t jpeg_width,
                       std::uint8_t jpeg_quality, std::uint32_t fps, EncoderGpu gpu_choice,
                       DesktopServices services);
  ~NativeDesktopBackend() override;

  Result<std::vector<std::uint8_t>> handle_desktop_request(std::string_view request) override;
  std::vector<std::string> supported_formats() override;

  const std::string& format_preference() const { return format_preference_; }
  Guarded<DesktopState>& desktop() { return desktop_; }
  Guarded<LifecycleState>& lifecycle() { return lifecycle_; }
  const DesktopServices& services() const { return services_; }
  // The dispatcher's view of this backend for one request.
  DesktopRequestScope request_scope() { return {desktop_, services_, format_preference_}; }

 private:
  const std::string format_preference_;
  DesktopServices services_;
  Guarded<DesktopState> desktop_;
  Guarded<LifecycleState> lifecycle_;
};

// The backend with the given services in place of the system's (tests, the test host).
std::shared_ptr<NativeDesktopBackend> new_desktop_backend_with(
    std::string_view format_preference, std::uint32_t jpeg_width, std::uint8_t jpeg_quality,
    std::uint32_t fps, EncoderGpu gpu_choice, DesktopServices services);

std::uint32_t clamp_jpeg_width(std::uint32_t width);
std::uint8_t clamp_jpeg_quality(std::uint8_t quality);
std::uint32_t clamp_fps(std::uint32_t fps);

}  // namespace vantorine
