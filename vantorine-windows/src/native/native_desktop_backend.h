#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_record.h"
#include "common/guarded.h"
#include "native/desktop_backend.h"
#include "native/desktop_services.h"
#include "native/warmup_path.h"

namespace vantorine {

inline constexpr std::string_view kLifecycleLockUnusable = "桌面生命周期锁不可用";

// What the remote side holds and may do, guarded by the desktop mutex; the capture record sits
// inside it behind the capture mutex (lock order: lifecycle, desktop, capture, one inner lock).
struct DesktopState {
  std::string current_format = "jpeg";
  std::optional<std::uint64_t> media_epoch;
  std::set<std::string> held_keys;
  std::set<std::uint8_t> held_buttons;
  bool input_armed = false;
  bool control_enabled = false;
  Guarded<CaptureRecord> capture;
};

// Guarded by the lifecycle mutex, which every request holds for its whole run.
struct LifecycleState {
  bool browser_owned = false;
};

// The desktop backend object. Requests are serialised by the lifecycle mutex; the warm-up path
// takes `lifecycle()` itself and calls the dispatcher directly.
class NativeDesktopBackend final : public DesktopBackend, public WarmupPath {
 public:
  NativeDesktopBackend(std::string format_preference, std::uint32_t jpeg_width,
                       std::uint8_t jpeg_quality, std::uint32_t fps, EncoderGpu gpu_choice,
                       DesktopServices services);
  ~NativeDesktopBackend() override;

  Result<std::vector<std::uint8_t>> handle_desktop_request(std::string_view request) override;
  std::vector<std::string> supported_formats() override;

  // The capture warm-up's path (native/warmup_desktop_request.cpp).
  Result<std::vector<std::uint8_t>> warmup_desktop_request(std::string_view request) override;
  bool browser_owns_desktop() const override { return browser_owned_mark_.load(); }

  const std::string& format_preference() const { return format_preference_; }
  Guarded<DesktopState>& desktop() { return desktop_; }
  Guarded<LifecycleState>& lifecycle() { return lifecycle_; }
  const DesktopServices& services() const { return services_; }

 private:
  const std::string format_preference_;
  DesktopServices services_;
  Guarded<DesktopState> desktop_;
  Guarded<LifecycleState> lifecycle_;
  // A copy of `LifecycleState::browser_owned`, written only together with it under the
  // lifecycle lock, so that the warm-up can read the mark between its requests without the lock.
  std::atomic<bool> browser_owned_mark_{false};
};

// The backend with the given services in place of the system's (tests, the test host).
std::shared_ptr<NativeDesktopBackend> new_desktop_backend_with(
    std::string_view format_preference, std::uint32_t jpeg_width, std::uint8_t jpeg_quality,
    std::uint32_t fps, EncoderGpu gpu_choice, DesktopServices services);

std::uint32_t clamp_jpeg_width(std::uint32_t width);
std::uint8_t clamp_jpeg_quality(std::uint8_t quality);
std::uint32_t clamp_fps(std::uint32_t fps);

}  // namespace vantorine
