// The capture warm-up's own path into the real backend object: the lifecycle lock, the browser
// mark it reads without a lock and never changes, and its two refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "native/backend_fixture.h"

namespace vantorine {
namespace {

using testing::BackendFixture;
using testing::reply_text;

bool marked(NativeDesktopBackend& backend) {
  const bool locked = backend.lifecycle().lock()->browser_owned;
  EXPECT_EQ(backend.browser_owns_desktop(), locked) << "the lock-free copy disagrees";
  return locked;
}

TEST(WarmupPath, NeverSetsOrClearsTheBrowserMark) {
  BackendFixture fixture;
  auto backend = fixture.make();
  // The warm-up's requests, even a "begin" without format, leave the mark clear.
  for (const char* request : {R"({"type":"begin","format":"jpeg"})", R"({"type":"begin"})",
                              R"({"type":"status"})", R"({"type":"end"})"}) {
    (void)backend->warmup_desktop_request(request);
    EXPECT_FALSE(marked(*backend)) << request;
  }
  EXPECT_EQ(reply_text(backend->warmup_desktop_request(R"({"type":"begin","format":"jpeg"})")),
            R"({"ok":true})");
}

TEST(WarmupPath, IsRefusedOnceABrowserSessionHasBegun) {
  BackendFixture fixture;
  auto backend = fixture.make();
  EXPECT_EQ(reply_text(backend->handle_desktop_request(R"({"type":"begin"})")), R"({"ok":true})");
  ASSERT_TRUE(marked(*backend));
  for (const char* request : {R"({"type":"status"})", R"({"type":"end"})", "not json"}) {
    EXPECT_EQ(reply_text(backend->warmup_desktop_request(request)), "error: 浏览器已接管采集预热")
        << request;
    EXPECT_TRUE(marked(*backend)) << request;  // the warm-up's "end" is refused, not obeyed
  }
  // The session's "end" gives the backend back.
  (void)backend->handle_desktop_request(R"({"type":"end"})");
  EXPECT_FALSE(marked(*backend));
  EXPECT_TRUE(backend->warmup_desktop_request(R"({"type":"status"})").ok());
}

TEST(WarmupPath, UnusableLifecycleLockIsReportedBeforeTheMark) {
  BackendFixture fixture;
  auto backend = fixture.make();
  (void)backend->handle_desktop_request(R"({"type":"begin"})");
  backend->lifecycle().poison();
  EXPECT_EQ(reply_text(backend->warmup_desktop_request(R"({"type":"status"})")),
            "error: 桌面生命周期锁不可用");
}

TEST(WarmupPath, WaitsForARequestInProgress) {
  BackendFixture fixture;
  auto backend = fixture.make();
  auto held = backend->lifecycle().lock();  // a session's request in progress
  std::atomic<bool> answered{false};
  std::thread warmup([&] {
    (void)backend->warmup_desktop_request(R"({"type":"status"})");
    answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(answered.load());
  // The mark is readable meanwhile without the lock.
  EXPECT_FALSE(backend->browser_owns_desktop());
  { auto released = std::move(held); }
  warmup.join();
  EXPECT_TRUE(answered.load());
}

}  // namespace
}  // namespace vantorine
