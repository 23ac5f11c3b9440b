#pragma once

#include <atomic>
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
#include "native/warmup_path.h"

namespace vantorine {

class EncoderHandle;

inline constexpr std::string_view kLifecycleLockUnusable = "桌面生命周期锁不可用";

// Guarded by the lifecycle mutex, which every request holds for its whole run.
struct LifecycleState {
  bool browser_owned = false;
};

// The threads of the host, and who ends each. A program that starts and stops sharing many
// times in one process relies on each of them being joined by the owner named here; the one
// exception is "ctrl-c", which is detached and lives as long as the process.
// - The program's main thread: the console host's `console_main` (or the desktop program's
//   window) returns normally once its server is stopped and its backend dropped.
// - "ctrl-c" (console host only): the console control watcher. Detached on purpose: it waits on
//   a semaphore for the life of the process and touches only the stop channel it co-owns, so
//   the process may end under it.
// - "probe-warm-up" (console host only): fills the hardware probe's "auto" cell while the
//   first browser has not come yet; `console_main` joins it before it returns.
// - The unnamed probe thread: each hardware probe runs on a thread of its own, which its caller
//   (the warm-up, or `supported_formats` at a "hello") joins at once.
// - "vantorine-http": the host server's thread; `stop_host_server` (the ServerHandle's end)
//   joins it.
// - Two "vantorine-worker" threads and the four unnamed threads of the blocking pool: the
//   ServerRuntime joins them when it goes, at the end of "vantorine-http".
// - "x11-capture": the capture session's thread; "end" stops and joins it under the desktop
//   and capture locks, a capture restart joins the old one, and the backend's end joins the
//   last.
// - "mf-hevc-encoder": the request path only sets its stop flag ("stream", a "video_packet"
//   restart, "end") and keeps the handle among the stopped encoders; "end" joins them after
//   every lock of the backend is released, the next stop lets go of those already ended, and
//   the backend's destruction joins the rest (see `join_stopped_encoders`).
// - "text-spares" (X11 only): started by the input injector when typed text first borrows
//   spare key codes; the injector's end joins it.
// - Up to three "nv12-rows" conversion helpers: owned by one encoder loop, joined when it
//   ends, on the encoder thread; libx265's own worker threads are started and joined inside
//   the encoder's opening and release, on the encoder thread too.
//
// The desktop backend object. Requests are serialised by the lifecycle mutex; the warm-up path
// takes `lifecycle()` itself and calls the dispatcher directly.
class NativeDesktopBackend final : public DesktopBackend, public WarmupPath {
 public:
  // `gpu_pipeline`: the graphics-card BGRA to NV12 conversion is wanted. The program that
  // builds the backend decides it and passes it on; the backend reads no environment.
  NativeDesktopBackend(std::string format_preference, std::uint32_t jpeg_width,
                       std::uint8_t jpeg_quality, std::uint32_t fps, EncoderGpu gpu_choice,
                       bool gpu_pipeline, DesktopServices services);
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
  // The dispatcher's view of this backend for one request.
  DesktopRequestScope request_scope() { return {desktop_, services_, format_preference_}; }

 private:
  // The request under the lifecycle lock. An "end" also hands out the stopped encoders.
  Result<std::vector<std::uint8_t>> serve_locked(
      std::string_view request, std::vector<std::shared_ptr<EncoderHandle>>& stopped);
  // Joins the threads of stopped encoders; called with no lock of the backend held.
  static void join_stopped_encoders(std::vector<std::shared_ptr<EncoderHandle>> stopped);

  const std::string format_preference_;
  DesktopServices services_;
  Guarded<DesktopState> desktop_;
  Guarded<LifecycleState> lifecycle_;
  // A copy of `LifecycleState::browser_owned`, written only together with it under the
  // lifecycle lock, so that the warm-up can read the mark between its requests without the lock.
  std::atomic<bool> browser_owned_mark_{false};
};

// The backend with the given services: the system's for the programs (native/system_services.h),
// doubles for tests. The conversion runs on the processor unless `gpu_pipeline` asks for the
// graphics card.
std::shared_ptr<NativeDesktopBackend> new_desktop_backend_with(
    std::string_view format_preference, std::uint32_t jpeg_width, std::uint8_t jpeg_quality,
    std::uint32_t fps, EncoderGpu gpu_choice, DesktopServices services, bool gpu_pipeline = false);

std::uint32_t clamp_jpeg_width(std::uint32_t width);
std::uint8_t clamp_jpeg_quality(std::uint8_t quality);
std::uint32_t clamp_fps(std::uint32_t fps);

}  // namespace vantorine
