/*
 * Checks the stop sequence of a capture thread session: stop must set the shared state's halt
 * flag, call the wake callback, join the thread and return the result the thread stored, and do so
 * again on a second call. A helper thread blocks on a condition variable until woken, then writes
 * its result and finished flag under the shared mutex. A join handle that reports failure must
 * turn into a fixed error text.
 */
#include "platform/capture_thread_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

namespace vantorine::platform {
namespace {

// A capture thread that waits for its wake (at most ten seconds) and then ends with `ending`.
struct WaitingThread : CaptureThreadState {
  // Extra wake signal. woke is read and written only under the inherited mutex.
  std::condition_variable woken;
  bool woke = false;
};

// Returns nullptr when the thread cannot start, after recording a test failure.
std::unique_ptr<JoinHandle> start_waiting_thread(const std::shared_ptr<WaitingThread>& state,
                                                 Status ending) {
  auto thread = system_threads().start("test-capture", [state, ending] {
    std::unique_lock lock(state->mutex);
    // The predicate covers a wake sent before the wait began and spurious wakeups. The ten-second
    // limit keeps a missing wake from hanging the test.
    state->woken.wait_for(lock, std::chrono::seconds(10), [&] { return state->woke; });
    state->result = ending;
    state->finished.store(true);
  });
  EXPECT_TRUE(thread.ok());
  return thread.ok() ? std::move(thread.value()) : nullptr;
}

TEST(CaptureThreadSession, StopHaltsWakesAndJoinsTheThreadAndAnswersItsResultEveryTime) {
  auto state = std::make_shared<WaitingThread>();
  bool halted_before_wake = false;
  // The wake callback records halt at the moment of waking, which proves stop sets halt before it
  // wakes the thread.
  CaptureThreadSession session(state, start_waiting_thread(state, make_error("display lost")),
                               [&halted_before_wake, state] {
                                 std::lock_guard lock(state->mutex);
                                 halted_before_wake = state->halt;
                                 state->woke = true;
                                 state->woken.notify_all();
                               });
  EXPECT_TRUE(session.has_thread());
  EXPECT_FALSE(session.finished());

  const Status stopped = session.stop();
  EXPECT_TRUE(state->woke);
  EXPECT_TRUE(halted_before_wake);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error_text(), "display lost");
  EXPECT_FALSE(session.has_thread());
  EXPECT_TRUE(session.finished());
  // A second stop has no thread left to join but still answers the first result.
  const Status again = session.stop();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error_text(), "display lost");
}

// A handle whose join always fails.
class FailedJoin final : public JoinHandle {
 public:
  bool join() override { return false; }
  bool joinable() const override { return false; }
};

TEST(CaptureThreadSession, AThreadThatFailedIsReportedAsSuch) {
  // Null wake callback: the failed join alone decides the answer.
  CaptureThreadSession session(std::make_shared<CaptureThreadState>(),
                               std::make_unique<FailedJoin>(), nullptr);
  const Status stopped = session.stop();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error_text(), "capture thread failed");
}

}  // namespace
}  // namespace vantorine::platform
