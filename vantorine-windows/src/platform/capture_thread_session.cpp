/*
 * Stops a capture thread by setting its halt flag, waking it and joining it, then keeps the
 * result.
 */
#include "platform/capture_thread_session.h"

namespace vantorine::platform {

CaptureThreadSession::CaptureThreadSession(std::shared_ptr<CaptureThreadState> state,
                                           std::unique_ptr<JoinHandle> thread,
                                           std::function<void()> wake)
    : state_(std::move(state)), thread_(std::move(thread)), wake_(std::move(wake)) {}

CaptureThreadSession::~CaptureThreadSession() {
  (void)stop();
}

Status CaptureThreadSession::stop() {
  // Once stopped, thread_ is null, so a second stop or the destructor returns the stored result.
  if (!thread_) return stopped_;
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex before the wake, so the woken thread sees it.
    state_->halt = true;
  }
  if (wake_) wake_();
  const bool normal = thread_->join();
  thread_.reset();
  std::lock_guard lock(state_->mutex);
  // An abnormal join replaces the thread's own result with an error.
  stopped_ = normal ? state_->result : Status(make_error("capture thread failed"));
  return stopped_;
}

}  // namespace vantorine::platform
