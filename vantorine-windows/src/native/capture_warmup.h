#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/guarded.h"
#include "contracts/sharing_backend.h"
#include "native/warmup_path.h"
#include "platform/clock.h"

namespace corvane {

inline constexpr std::string_view kWarmupTimeoutText = "屏幕采集未能出帧(2.5s 超时)";
// Overall limit from the first successful "begin", and the pause between two passes.
inline constexpr std::chrono::milliseconds kWarmupLimit{2500};
inline constexpr std::chrono::milliseconds kWarmupPause{120};

// One sharing start's warm-up record: the flag that tells the warm-up thread that this start is
// still sharing, and the capture state that the thread reports into and the window shows.
//
// Every start makes a new cell, and the teardown joins the start's warm-up thread before it
// closes the cell (after which any write is dropped), so nothing of one start lands in the
// state of another. The thread and the controller share the cell by reference count.
class WarmupCell {
 public:
  explicit WarmupCell(const CaptureState& initial);
  WarmupCell(const WarmupCell&) = delete;
  WarmupCell& operator=(const WarmupCell&) = delete;

  // Set from the warm-up's start until the teardown; the thread reads it between requests.
  std::atomic<bool> sharing_active{false};

  // The warm-up thread's write. False when it was dropped: the cell is closed, or its lock was
  // left unusable.
  bool publish(CaptureState state);
  // The teardown's write: sets the state and closes the cell against any later publish. An
  // unusable lock leaves the cell as it is.
  void close(CaptureState state);
  // The current state; absent when the lock was left unusable.
  std::optional<CaptureState> read();
  // Marks the lock unusable, as a writer that failed while holding it would (tests).
  void poison() { record_.poison(); }

 private:
  struct Record {
    CaptureState state;
    bool closed = false;
  };
  vantorine::Guarded<Record> record_;
};

// Time as the warm-up sees it: the monotonic clock of its 2.5 s limit and the pause between
// passes (empty: a real sleep). Tests pair a fake clock with a pause that advances it.
struct WarmupTiming {
  vantorine::platform::Clock* clock = nullptr;  // required
  std::function<void(std::chrono::milliseconds)> pause;
};

// The body of the thread "capture-warmup": opens a JPEG stream on the backend and pulls pictures
// until the status reports ready (the state becomes `CaptureReady` and the stream stays open) or
// the limit has passed ("end" is sent, the state becomes `CaptureFailed`). It gives way at once,
// sending nothing more and leaving the state alone, as soon as a browser owns the backend.
// `jpeg_width` is already clamped to 640..=3840. `error_line` gets the standard-error line of a
// failed start (without its line feed).
void capture_warmup(vantorine::WarmupPath& backend, WarmupCell& cell, std::uint32_t fps,
                    std::uint32_t jpeg_width, const WarmupTiming& timing,
                    const std::function<void(std::string_view)>& error_line);

// The `CaptureReady` record of a ready status reply: the display size scaled down to the JPEG
// width cap (height rounded half up), and the warm-up's frame rate.
CaptureReady ready_capture_size(const nlohmann::json& status, std::uint32_t jpeg_width_cap,
                                std::uint32_t fps);

}  // namespace corvane
