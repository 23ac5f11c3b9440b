// The capture warm-up against a scripted backend with the real backend's browser mark, on a fake
// clock whose pause between passes advances the clock instead of sleeping.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "native/capture_warmup.h"
#include "native/sharing_fixture.h"

namespace corvane {
namespace {

using testing::EventLog;
using testing::MarkedBackend;
using Step = vantorine::platform::ScriptedBackend::Step;

// Status replies as the warm-up reads them: a boolean ready flag plus the display size. kNotReady
// keeps the warm-up polling.
constexpr const char* kReady1080 = R"({"ready":true,"displayWidth":1920,"displayHeight":1080})";
constexpr const char* kNotReady = R"({"ready":false,"displayWidth":1920,"displayHeight":1080})";

// One warm-up on fake time. The backend's requests are logged as "warmup <type>", and the cell
// starts in CaptureWarmingUp with sharing marked active.
struct WarmupRun {
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  vantorine::platform::FakeClock clock;
  MarkedBackend backend{log, clock};
  WarmupCell cell{CaptureWarmingUp{}};
  std::vector<std::string> error_lines;
  int pauses = 0;
  // Called at each pause, before the clock moves (a test stops sharing there, for instance).
  std::function<void(int)> at_pause;

  WarmupRun() { cell.sharing_active = true; }

  void run(std::uint32_t fps = 30, std::uint32_t jpeg_width = 1920) {
    WarmupTiming timing;
    timing.clock = &clock;
    // Every pause between passes must be 120 ms. The hook runs before the clock moves, so a stop
    // made there is seen by the warm-up's next check.
    timing.pause = [this](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, std::chrono::milliseconds(120));
      ++pauses;
      if (at_pause) at_pause(pauses);
      clock.advance(pause);
    };
    // Lines sent to the error sink are collected so tests can check which outcomes write one.
    capture_warmup(backend, cell, fps, jpeg_width, timing,
                   [this](std::string_view line) { error_lines.emplace_back(line); });
  }
  std::vector<std::string> requests() const { return log->events(); }
  CaptureState state() { return *cell.read(); }
};

// Each pass asks for the status and then for a frame, in that order.
std::vector<std::string> passes(int count) {
  std::vector<std::string> out;
  for (int index = 0; index < count; ++index) {
    out.push_back("warmup status");
    out.push_back("warmup frame");
  }
  return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CaptureWarmup, ReadyAfterSomePassesKeepsTheStreamOpen) {
  for (int not_ready : {0, 1, 5, 20}) {
    WarmupRun run;
    for (int index = 0; index < not_ready; ++index) {
      run.backend.script->script("status", Step::reply(kNotReady));
    }
    // After n not-ready replies and a ready one, the warm-up has sent begin, n full passes and one
    // last status, with one pause after each not-ready pass. No end follows, so the stream stays
    // open.
    run.backend.script->script("status", Step::reply(kReady1080));
    run.run(24, 1920);
    std::vector<std::string> expected{"warmup begin"};
    expected = concat(expected, passes(not_ready));
    expected.push_back("warmup status");  // the ready one; no frame, no "end" after it
    EXPECT_EQ(run.requests(), expected) << not_ready;
    const CaptureState ready_state = run.state();
    const auto* ready = std::get_if<CaptureReady>(&ready_state);
    ASSERT_NE(ready, nullptr) << not_ready;
    EXPECT_EQ(ready->width, 1920u);
    EXPECT_EQ(ready->height, 1080u);
    // fps comes from the run argument, not from the status reply.
    EXPECT_EQ(ready->fps, 24u);
    EXPECT_EQ(run.pauses, not_ready);
    // The first begin asks for jpeg explicitly.
    EXPECT_EQ(run.backend.script->requests().front().text, R"({"type":"begin","format":"jpeg"})");
  }
}

TEST(CaptureWarmup, RepliesThatAreNotAReadyObjectGoOn) {
  WarmupRun run;
  // A reply counts as ready only when it parses as an object whose "ready" is the boolean true.
  // Strings, numbers, arrays, a missing key and request errors all count as not ready, so six
  // passes come before the ready one.
  for (const char* reply :
       {"not json", "[true]", R"({"ready":"true"})", R"({"ready":1})", R"({"displayWidth":10})"}) {
    run.backend.script->script("status", Step::reply(reply));
  }
  run.backend.script->script("status", Step::error("桌面状态锁不可用"));
  run.backend.script->script("status", Step::reply(R"({"ready":true})"));
  // A failing frame request does not stop the passes.
  run.backend.script->script("frame", Step::error("no picture"));
  run.run();
  EXPECT_EQ(run.requests(), concat(concat({"warmup begin"}, passes(6)), {"warmup status"}));
  const CaptureState ready_state = run.state();
  const auto* ready = std::get_if<CaptureReady>(&ready_state);
  ASSERT_NE(ready, nullptr);
  // A ready reply without a display size gives 0 x 0.
  EXPECT_EQ(ready->width, 0u);
  EXPECT_EQ(ready->height, 0u);
}

TEST(CaptureWarmup, NoReadyReportWithinTheLimitEndsTheStream) {
  WarmupRun run;
  run.backend.script->script("status", Step::reply(kNotReady));
  const auto began = run.clock.now();
  run.run();
  // Passes at 0, 120, ..., 2520 ms: the pass at 2520 ms finds the limit passed.
  EXPECT_EQ(run.requests(), concat(concat({"warmup begin"}, passes(22)), {"warmup end"}));
  // There are 21 pauses of 120 ms between the 22 passes. The limit is checked after a pass's
  // requests, so the last pass is sent in full before end.
  EXPECT_EQ(run.clock.now() - began, std::chrono::milliseconds(2520));
  const CaptureState failed_state = run.state();
  const auto* failed = std::get_if<CaptureFailed>(&failed_state);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "屏幕采集未能出帧(2.5s 超时)");
  // The timeout is published to the cell but not written as an error line.
  EXPECT_TRUE(run.error_lines.empty());
}

TEST(CaptureWarmup, BeginFailures) {
  struct Case {
    const char* name;
    std::vector<Step> begins;
    bool ready;
    std::vector<std::string> requests;
  };
  // A failed begin is retried once. When the retry fails too, the message joins both errors and is
  // also written once as an error line.
  const std::vector<Case> cases = {
      {"first fails, retry succeeds",
       {Step::error("e1"), Step::reply("{}")},
       true,
       {"warmup begin", "warmup begin", "warmup status"}},
      {"both fail",
       {Step::error("采集启动失败 A"), Step::error("采集启动失败 B")},
       false,
       {"warmup begin", "warmup begin"}},
  };
  for (const Case& c : cases) {
    WarmupRun run;
    for (const Step& step : c.begins) run.backend.script->script("begin", step);
    run.backend.script->script("status", Step::reply(kReady1080));
    run.run();
    EXPECT_EQ(run.requests(), c.requests) << c.name;
    if (c.ready) {
      EXPECT_TRUE(std::holds_alternative<CaptureReady>(run.state())) << c.name;
      EXPECT_TRUE(run.error_lines.empty()) << c.name;
    } else {
      const std::string text =
          "屏幕采集启动失败：首次预热(jpeg)：采集启动失败 A；JPEG 重试：采集启动失败 B";
      const CaptureState failed_state = run.state();
      const auto* failed = std::get_if<CaptureFailed>(&failed_state);
      ASSERT_NE(failed, nullptr) << c.name;
      EXPECT_EQ(failed->message, text);
      EXPECT_EQ(run.error_lines, std::vector<std::string>{"capture warmup failed: " + text});
    }
  }
}

TEST(CaptureWarmup, ABrowserSessionTakesOver) {
  struct Case {
    const char* name;
    int owned_at_request;  // the mark is set when this request (1-based) arrives; 0: before
    std::vector<std::string> requests;
  };
  // In every case the thread ends without "end" and leaves the state at warming up.
  const std::vector<Case> cases = {
      {"before the warm-up starts", 0, {}},
      {"during the first begin", 1, {"warmup begin"}},
      {"during the retry", 2, {"warmup begin", "warmup begin"}},
      {"during a pass",
       5,
       {"warmup begin", "warmup status", "warmup frame", "warmup status", "warmup frame"}},
  };
  // Each case sets the browser mark at a given request. The warm-up checks the mark before the
  // first begin, between a failed begin and its retry, and during passes, then stops without end
  // and without publishing a state.
  for (const Case& c : cases) {
    WarmupRun run;
    run.backend.script->script("status", Step::reply(kNotReady));
    // Begins fail in these cases, so a retry would follow if the mark went unseen.
    if (c.owned_at_request == 1 || c.owned_at_request == 2) {
      run.backend.script->script("begin", Step::error("capture failed"));
    }
    int seen = 0;
    run.backend.script->on_request([&](const auto&) {
      // The mark is set while the request is handled, so the check after its reply sees it.
      if (++seen == c.owned_at_request) run.backend.set_browser_owned(true);
    });
    if (c.owned_at_request == 0) run.backend.set_browser_owned(true);
    run.run();
    EXPECT_EQ(run.requests(), c.requests) << c.name;
    EXPECT_TRUE(std::holds_alternative<CaptureWarmingUp>(run.state())) << c.name;
    EXPECT_TRUE(run.error_lines.empty()) << c.name;
  }
}

TEST(CaptureWarmup, AStopDuringThePassesEndsTheStreamFirst) {
  // Sharing stops at the third pause: the next pass sends "end" and records the timeout text,
  // which the teardown later replaces.
  WarmupRun run;
  run.backend.script->script("status", Step::reply(kNotReady));
  run.at_pause = [&](int pause) {
    if (pause == 3) run.cell.sharing_active = false;
  };
  run.run();
  // Three full passes run, then end instead of a fourth pass. The published text is the same as
  // for a real timeout.
  EXPECT_EQ(run.requests(), concat(concat({"warmup begin"}, passes(3)), {"warmup end"}));
  const CaptureState failed_state = run.state();
  const auto* failed = std::get_if<CaptureFailed>(&failed_state);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "屏幕采集未能出帧(2.5s 超时)");

  // After the teardown has closed the cell, the same stop writes nothing.
  WarmupRun closed;
  closed.backend.script->script("status", Step::reply(kNotReady));
  closed.at_pause = [&](int pause) {
    if (pause != 2) return;
    closed.cell.sharing_active = false;
    // Closing the cell here does what the teardown does. End is still sent, but the timeout
    // publish is refused and the cell keeps CaptureNotStarted.
    closed.cell.close(CaptureNotStarted{});
  };
  closed.run();
  EXPECT_EQ(closed.requests(), concat(concat({"warmup begin"}, passes(2)), {"warmup end"}));
  EXPECT_TRUE(std::holds_alternative<CaptureNotStarted>(closed.state()));
}

TEST(CaptureWarmup, NothingHappensWhenSharingHasAlreadyStopped) {
  WarmupRun run;
  // With sharing already stopped, no request is sent and the state is left as it was.
  run.cell.sharing_active = false;
  run.run();
  EXPECT_TRUE(run.requests().empty());
  EXPECT_TRUE(std::holds_alternative<CaptureWarmingUp>(run.state()));

  // A stop while the first begin fails: no retry, no failure recorded.
  WarmupRun failing;
  failing.backend.script->script("begin", Step::error("e1"));
  // Sharing stops during the first begin, which fails, so there is no retry and no failure is
  // published.
  failing.backend.script->on_request([&](const auto&) { failing.cell.sharing_active = false; });
  failing.run();
  EXPECT_EQ(failing.requests(), std::vector<std::string>{"warmup begin"});
  EXPECT_TRUE(std::holds_alternative<CaptureWarmingUp>(failing.state()));
}

TEST(WarmupCell, ClosingEndsEveryLaterWriteAndAnUnusableLockIsLeftAlone) {
  WarmupCell cell(CaptureWarmingUp{});
  // publish returns true while the cell is open. close writes its own final state, and every later
  // publish returns false.
  EXPECT_TRUE(cell.publish(CaptureFailed{"first"}));
  cell.close(CaptureNotStarted{});
  EXPECT_FALSE(cell.publish(CaptureReady{1, 2, 3}));
  EXPECT_TRUE(std::holds_alternative<CaptureNotStarted>(*cell.read()));

  WarmupCell unusable(CaptureWarmingUp{});
  // A poisoned cell refuses publish, close leaves it untouched, and read returns an empty result.
  unusable.poison();
  EXPECT_FALSE(unusable.publish(CaptureReady{1, 2, 3}));
  unusable.close(CaptureNotStarted{});  // leaves it: no crash, no write
  EXPECT_FALSE(unusable.read().has_value());
}

TEST(CaptureWarmup, ReadySizeFollowsTheJpegWidthCap) {
  struct Case {
    const char* status;
    std::uint32_t cap;
    std::uint32_t width;
    std::uint32_t height;
  };
  // Width is the display width capped at the jpeg width, and height is scaled by the same factor
  // with half rounded up. For example, 1440 × 1920 / 2560 = 1080 and 1001 × 640 / 1000 = 640.64,
  // which gives 641. The last case's product, 4,000,000,000 × 3840, is computed without 32-bit
  // overflow.
  const std::vector<Case> cases = {
      {R"({"displayWidth":2560,"displayHeight":1440})", 1920, 1920, 1080},
      {R"({"displayWidth":1920,"displayHeight":1080})", 1920, 1920, 1080},
      {R"({"displayWidth":1366,"displayHeight":768})", 1920, 1366, 768},
      {R"({"displayWidth":3840,"displayHeight":2160})", 640, 640, 360},
      {R"({"displayWidth":1000,"displayHeight":1001})", 640, 640, 641},
      // Half rounds up: 3 x 640 / 1280 = 1.5.
      {R"({"displayWidth":1280,"displayHeight":3})", 640, 640, 2},
      {R"({"displayWidth":2560})", 1920, 2560, 0},  // no height: width uncapped
      {R"({"displayWidth":2560,"displayHeight":0})", 1920, 2560, 0},
      {R"({"displayWidth":-5,"displayHeight":1.5e2})", 1920, 0, 0},
      {R"({"displayWidth":2560.0,"displayHeight":1440})", 1920, 0, 1440},
      // The low 32 bits of a wider integer.
      {R"({"displayWidth":4294968296,"displayHeight":4294968296})", 3840, 1000, 1000},
      // 32-bit products would overflow here.
      {R"({"displayWidth":4000000000,"displayHeight":4000000000})", 3840, 3840, 3840},
  };
  for (const Case& c : cases) {
    // A missing or zero height leaves the width uncapped. A negative or non-integer value reads as
    // 0, and a 0 width leaves the height unscaled. An integer above 32 bits keeps its low 32 bits:
    // 4294968296 is 2^32 + 1000, which gives 1000. fps passes through unchanged.
    const CaptureReady ready = ready_capture_size(nlohmann::json::parse(c.status), c.cap, 17);
    EXPECT_EQ(ready.width, c.width) << c.status << " cap " << c.cap;
    EXPECT_EQ(ready.height, c.height) << c.status << " cap " << c.cap;
    EXPECT_EQ(ready.fps, 17u);
  }
}

}  // namespace
}  // namespace corvane
