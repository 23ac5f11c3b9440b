/*
 * Drives the native desktop backend through its JSON requests against a fake screen, fake threads
 * and a fake clock, and checks how capture sessions start, end, restart and fail. CaptureFixture
 * sends each request text and reads the shared capture record and pipeline status under their
 * locks, so the assertions see what the request handlers left behind. The cases cover the
 * five-second start throttle, the quiet restarts that frame pulls make, retries that drop a
 * refused optional setting, the capability report built at start, and the even capture size under
 * the width cap.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "capture/capture_session.h"
#include "native/backend_fixture.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;
using platform::CaptureOption;
using platform::OptionRefused;
using platform::SystemError;

// A backend whose record the test reads directly, with the capture record's throttles driven
// by the fake clock.
struct CaptureFixture : BackendFixture {
  // The arguments match JpegFixture's use: a JPEG width cap of 1920, quality 75, and a rate that
  // the startup report shows as fps 30.
  std::shared_ptr<NativeDesktopBackend> backend = make("auto", 1920, 75, 30);

  std::string request(const char* text) {
    // Turns the reply into the text the assertions compare: a success reads as its JSON, an empty
    // pull as an empty string and a failure as "error: " plus its message.
    return reply_text(backend->handle_desktop_request(text));
  }

  template <typename F>
  auto with_record(F&& body) {
    // Takes the desktop lock before the capture record lock and keeps both while body runs, so
    // bodies should return copies rather than references into the record.
    auto desktop = backend->desktop().lock();
    auto capture = desktop->capture.lock();
    return body(*capture);
  }
  CapturePipelineStatus status() {
    // Copies the pipeline status out under its own lock, so each call sees a fresh snapshot rather
    // than a live view.
    return with_record([](CaptureRecord& r) { return *r.pipeline_status->lock(); });
  }
  // Dereferences the startup report without checking, so a start must have been attempted first to
  // fill wgc_startup.
  nlohmann::json startup() { return *status().wgc_startup; }
};

TEST(CaptureSession, AnnouncedRestartWaitsFiveSecondsAndIsCounted) {
  CaptureFixture f;
  // The first begin starts the session at clock time zero, the instant the five-second throttle
  // counts from.
  EXPECT_EQ(f.request(R"({"type":"begin","format":"jpeg"})"), R"({"ok":true})");
  EXPECT_EQ(f.screen->starts, 1);
  f.clock.advance(2s);
  f.screen->end_thread();
  // Two seconds after that start the thread has ended, and the request is refused with the restart
  // text instead of starting again.
  EXPECT_EQ(f.request(R"({"type":"stream","format":"jpeg"})"), "error: 屏幕采集正在重启，请稍候");
  f.clock.advance(2999ms);
  // At 4.999 s after the start it is still refused: the wait runs from the last start, not from
  // when the session ended.
  EXPECT_EQ(f.request(R"({"type":"stream"})"), "error: 屏幕采集正在重启，请稍候");
  f.clock.advance(1ms);
  // Exactly five seconds after the start the restart goes through, giving the second start and one
  // counted restart.
  EXPECT_EQ(f.request(R"({"type":"stream"})"), R"({"ok":true})");
  EXPECT_EQ(f.screen->starts, 2);
  EXPECT_EQ(f.status().capture_restart_count, 1u);
  // A session that ends with no stop error gets the generic ended-and-recreated text.
  EXPECT_EQ(f.status().last_capture_error, "WGC/DXGI capture session ended; session recreated");
}

TEST(CaptureSession, ALostSessionIsReportedWithItsStopError) {
  CaptureFixture f;
  (void)f.request(R"({"type":"begin"})");
  // The stop error's message is carried into the lost-access text checked below.
  f.screen->end_thread(make_error("X server connection lost"));
  // Waiting out the full five seconds lets the next begin restart at once.
  f.clock.advance(5s);
  EXPECT_EQ(f.request(R"({"type":"begin"})"), R"({"ok":true})");
  EXPECT_EQ(f.status().last_capture_error, "WGC/DXGI access lost: X server connection lost");
  EXPECT_EQ(f.status().capture_restart_count, 1u);
}

TEST(CaptureSession, QuietRestartsFromPullsAreThrottledSilently) {
  CaptureFixture f;
  (void)f.request(R"({"type":"begin"})");
  f.screen->end_thread();
  f.clock.advance(1s);
  // The first pull restarts at once: the quiet throttle has not run yet.
  EXPECT_EQ(f.request(R"({"type":"frame"})"), "");
  EXPECT_EQ(f.screen->starts, 2);
  f.screen->end_thread();
  f.clock.advance(4s);
  // At 5 s clock time only four seconds have passed since the quiet restart at 1 s, so the pull
  // answers empty and starts nothing.
  EXPECT_EQ(f.request(R"({"type":"frame"})"), "");
  EXPECT_EQ(f.screen->starts, 2);
  f.clock.advance(1s);
  // At 6 s the five seconds are up and the pull restarts silently, still answering empty.
  EXPECT_EQ(f.request(R"({"type":"frame"})"), "");
  EXPECT_EQ(f.screen->starts, 3);
  // An announced start right after a quiet one is refused by the shared start instant.
  f.screen->end_thread();
  EXPECT_EQ(f.request(R"({"type":"begin"})"), "error: 屏幕采集正在重启，请稍候");
}

TEST(CaptureSession, EndStopsTheSessionAndAllowsAnImmediateBegin) {
  CaptureFixture f;
  (void)f.request(R"({"type":"begin"})");
  // Keeps the session's control object so its stopped flag can be checked after the record has
  // dropped the session.
  auto control = f.screen->session();
  EXPECT_EQ(f.request(R"({"type":"end"})"), R"({"ok":true})");
  EXPECT_TRUE(control->stopped);
  EXPECT_FALSE(f.with_record([](CaptureRecord& r) { return bool(r.capture_session); }));
  // Unlike a lost session, an ended one leaves no throttle in the way of an immediate new start.
  EXPECT_EQ(f.request(R"({"type":"begin"})"), R"({"ok":true})");
  EXPECT_EQ(f.screen->starts, 2);
}

TEST(CaptureSession, RefusedOptionalSettingIsRetriedWithoutIt) {
  CaptureFixture f;
  // Queues one refusal of the border option for the next start only.
  f.screen->start_failures.push_back(OptionRefused{CaptureOption::Border});
  ::testing::internal::CaptureStderr();
  // The refused first start is followed by a second one without the border setting, so the request
  // still succeeds.
  EXPECT_EQ(f.request(R"({"type":"begin"})"), R"({"ok":true})");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.screen->starts, 2);
  const nlohmann::json report = f.startup();
  // The report names the dropped option and falls back to the system default for it, while the
  // cursor setting keeps its value.
  EXPECT_EQ(report["rejectedOptions"], nlohmann::json::array({"border"}));
  EXPECT_EQ(report["borderMode"], "system-default");
  EXPECT_EQ(report["cursorMode"], "with-cursor");
  // The diagnostics line embeds the same report the status holds, serialized with dump.
  EXPECT_EQ(err, "capture: optional WGC setting rejected; retrying with " + report.dump() + "\n");
  EXPECT_FALSE(f.screen->start_settings.back().border_off);
  EXPECT_TRUE(f.screen->start_settings.back().cursor_on);
}

TEST(CaptureSession, RefusalOfASettingAlreadyOffFailsTheStart) {
  CaptureFixture f;
  // With the fixture's border flag false there is no border setting to drop, so the refusal cannot
  // be retried away.
  f.screen->border = false;
  f.screen->start_failures.push_back(OptionRefused{CaptureOption::Border});
  const std::string reply = f.request(R"({"type":"begin"})");
  EXPECT_EQ(reply.rfind("error: [capture/wgc-start] 无法启动屏幕采集线程：", 0), 0u) << reply;
  // A failed start is counted as a frame error, and the stored error is the reply without its
  // "error: " prefix.
  EXPECT_EQ(f.status().capture_frame_errors, 1u);
  EXPECT_EQ("error: " + f.status().last_capture_error.value(), reply);
}

TEST(CaptureSession, StartFailureCarriesTheWrapperTexts) {
  CaptureFixture f;
  // The wrapper puts the step tag first, then joins the error's message and detail with "; ".
  f.screen->start_failures.push_back(SystemError{0x80004005, "no device", "device lost at start"});
  EXPECT_EQ(f.request(R"({"type":"begin"})"),
            "error: [capture/wgc-start] 无法启动屏幕采集线程：no device; device lost at start");
}

// No display: said at once on the diagnostics line and in the status, and the throttle's
// refusals that follow name the cause; once a start succeeds the cause is forgotten, and a
// session that dies later is refused with the restart text alone.
TEST(CaptureSession, MissingMonitorIsReportedAndNamedByTheThrottle) {
  CaptureFixture f;
  // The monitor lookup fails before any capture thread starts, with a message and a detail.
  f.screen->monitor_error = SystemError{0x80004005, "cannot open X display \":99\"", "detail"};
  const std::string cause =
      "[capture/monitor-primary] 无法打开主显示器：cannot open X display \":99\"; detail";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(f.request(R"({"type":"begin"})"), "error: " + cause);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "capture: " + cause + "\n");
  EXPECT_EQ(f.status().last_capture_error, cause);
  // End succeeds even though no session ever ran.
  EXPECT_EQ(f.request(R"({"type":"end"})"), R"({"ok":true})");
  f.clock.advance(4s);
  // Four seconds after the failed start the throttle still holds, and the refusal appends the
  // remembered cause in parentheses.
  EXPECT_EQ(f.request(R"({"type":"begin"})"), "error: 屏幕采集正在重启，请稍候（" + cause + "）");

  f.screen->monitor_error.reset();
  f.clock.advance(1s);
  // At five seconds, with the monitor readable again, the start succeeds.
  EXPECT_EQ(f.request(R"({"type":"begin"})"), R"({"ok":true})");
  f.screen->end_thread();
  EXPECT_EQ(f.request(R"({"type":"begin"})"), "error: 屏幕采集正在重启，请稍候");
}

TEST(CaptureCapabilities, AnswersBecomeSwitchesAndTheReport) {
  CaptureFixture f;
  // The minimum-interval query answers no, and the dirty-region query fails with a message and a
  // long form.
  f.screen->min_interval = false;
  f.screen->dirty_region = SystemError{1, "query failed", "long form"};
  (void)f.request(R"({"type":"begin"})");
  const nlohmann::json report = f.startup();
  // A negative answer is kept as false, while a failed query leaves null and adds an entry joined
  // as "dirty-region: message; long form"; both modes fall back to system-default.
  EXPECT_EQ(report["capabilities"]["minimumUpdateIntervalSupported"], false);
  EXPECT_EQ(report["updateIntervalMode"], "system-default");
  EXPECT_TRUE(report["capabilities"]["dirtyRegionSupported"].is_null());
  EXPECT_EQ(report["capabilities"]["queryErrors"],
            nlohmann::json::array({"dirty-region: query failed; long form"}));
  EXPECT_EQ(report["dirtyRegionMode"], "system-default");
  EXPECT_EQ(report["cursorMode"], "with-cursor");
  EXPECT_EQ(report["borderMode"], "without-border");
  EXPECT_EQ(report["fps"], 30);
  EXPECT_EQ(report["callbackPacingEnabled"], true);
  // The queries run on one worker thread, the only thread the fake thread factory saw started.
  EXPECT_EQ(f.threads.started_names(), std::vector<std::string>{"wgc-capabilities"});
}

TEST(CaptureCapabilities, FailuresLeaveEverythingUnknownAndTheStartGoesOn) {
  // Each case scripts one way the capability worker can fail before begin is sent.
  struct Case {
    const char* name;
    void (*script)(CaptureFixture&);
    std::string query_error;
  };
  const Case cases[] = {
      {"mta",
       [](CaptureFixture& f) {
         // The expected query error names the failing call and puts the code in brackets before
         // the message.
         f.screen->mta_error = SystemError{0x8001011B, "no mta", ""};
       },
       "CoIncrementMTAUsage [0x8001011B]: no mta"},
      {"runtime",
       [](CaptureFixture& f) {
         f.screen->runtime_error = SystemError{0x80004005, "no display", ""};
       },
       "RoInitialize [0x80004005]: no display"},
      {"thread", [](CaptureFixture& f) { f.threads.refuse_next(1); },
       "capability-worker-start-failed"},
      {"panic", [](CaptureFixture& f) { f.screen->queries_fail = true; },
       "capability-worker-panic"},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps state from leaking between cases.
    CaptureFixture f;
    c.script(f);
    // Capability failure never fails the begin itself.
    EXPECT_EQ(f.request(R"({"type":"begin"})"), R"({"ok":true})") << c.name;
    const nlohmann::json capabilities = f.startup()["capabilities"];
    EXPECT_EQ(capabilities["queryErrors"], nlohmann::json::array({c.query_error})) << c.name;
    EXPECT_TRUE(capabilities["captureSupported"].is_null()) << c.name;
    EXPECT_TRUE(capabilities["cursorSettingsSupported"].is_null()) << c.name;
    // With the cursor capability unknown, cursor mode stays at the system default instead of
    // with-cursor.
    EXPECT_EQ(f.startup()["cursorMode"], "system-default") << c.name;
  }
}

TEST(CaptureTargetSize, EvenSizeUnderTheWidthCap) {
  struct Case {
    std::uint32_t cap, width, height, want_width, want_height;
  };
  // Above the cap the height scales with the width: 1366x768 under 1000 gives 768*1000/1366 =
  // 562.2, truncated to 562; 1366x767 gives 561.5, truncated to 561 and evened down to 560. Under
  // the cap sizes are only evened, so 1365x767 becomes 1364x766, and a zero size is raised to 2x2.
  const Case cases[] = {
      {1920, 3840, 2160, 1920, 1080}, {1920, 1280, 1024, 1280, 1024}, {1000, 1366, 768, 1000, 562},
      {1000, 1366, 767, 1000, 560},   {1280, 2560, 1440, 1280, 720},  {1920, 0, 0, 2, 2},
      {1920, 1365, 767, 1364, 766},
  };
  for (const Case& c : cases) {
    const EvenSize size = even_target_size(c.cap, c.width, c.height);
    EXPECT_EQ(size.width, c.want_width) << c.width << "x" << c.height;
    EXPECT_EQ(size.height, c.want_height) << c.width << "x" << c.height;
  }
}

TEST(CaptureTargetSize, UnreadableMonitorSizeLeavesTheCaptureSizeZero) {
  CaptureFixture f;
  // With the monitor width unreadable, begin still succeeds; the recorded capture width stays zero
  // while the height keeps the fake screen's 1080.
  f.screen->width.reset();
  EXPECT_EQ(f.request(R"({"type":"begin"})"), R"({"ok":true})");
  EXPECT_EQ(f.with_record([](CaptureRecord& r) { return r.capture_width; }), 0u);
  EXPECT_EQ(f.with_record([](CaptureRecord& r) { return r.capture_height; }), 1080u);
}

}  // namespace
}  // namespace vantorine::testing
