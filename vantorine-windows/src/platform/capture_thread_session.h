#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "common/result.h"
#include "platform/screen_capture.h"
#include "platform/threads.h"

namespace vantorine::platform {

// What a capture thread shares with its session: the halt flag the session sets, the thread's
// end, and the thread's result. A system's capture adds what its wake needs.
struct CaptureThreadState {
  std::mutex mutex;
  bool halt = false;
  std::atomic<bool> finished{false};
  Status result;

  bool halted() {
    std::lock_guard lock(mutex);
    return halt;
  }
};

// A capture session whose capture runs on a thread of its own, the same on both systems: `stop`
// sets the halt flag, calls `wake` so that the thread sees it at once (an eventfd written on
// Linux, WM_QUIT posted on Windows), joins the thread and answers the thread's result (the
// same result again on a second call). The destructor stops it.
class CaptureThreadSession final : public CaptureSession {
 public:
  CaptureThreadSession(std::shared_ptr<CaptureThreadState> state,
                       std::unique_ptr<JoinHandle> thread, std::function<void()> wake);
  ~CaptureThreadSession() override;
  CaptureThreadSession(const CaptureThreadSession&) = delete;
  CaptureThreadSession& operator=(const CaptureThreadSession&) = delete;

  bool has_thread() const override { return thread_ != nullptr; }
  bool finished() const override { return state_->finished.load(); }
  Status stop() override;

 private:
  std::shared_ptr<CaptureThreadState> state_;
  std::unique_ptr<JoinHandle> thread_;
  std::function<void()> wake_;
  Status stopped_;
};

}  // namespace vantorine::platform
