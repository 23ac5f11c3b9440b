/*
 * Tests how a desktop backend is built and how its requests, format list and locks behave. Most
 * cases run on BackendFixture's scripted services; the others use the process environment or the
 * system services when those are the subject. Construction is checked through the desktop and
 * capture records behind the backend's Guarded locks. Lifecycle tests send JSON through
 * handle_desktop_request and read the browser mark from the lifecycle lock. Format tests watch
 * which GPU choice the hardware probe is called with. A Guarded lock that has been poisoned makes
 * every later lock() fail, and the last test shows that an exception thrown while the lock is held
 * does this.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "native/backend_fixture.h"
#include "native/program_options.h"
#include "native/system_services.h"
#include "platform/doubles/fake_environment.h"

namespace vantorine::testing {
namespace {

TEST(DesktopBackendConstruction, ClampsWidthQualityAndFrameRate) {
  struct Case {
    std::uint32_t width;
    std::uint8_t quality;
    std::uint32_t fps;
    std::uint32_t want_width;
    std::uint8_t want_quality;
    std::uint32_t want_fps;
  };
  // Each field is clamped to a range: width 640–3840, quality 30–95, frames per second 1–60. Even
  // 4,000,000,000 fps comes out as 60.
  const Case cases[] = {
      {0, 10, 0, 640, 30, 1},       {5000, 100, 61, 3840, 95, 60},
      {639, 29, 1, 640, 30, 1},     {3841, 96, 60, 3840, 95, 60},
      {1280, 75, 30, 1280, 75, 30}, {640, 30, 4'000'000'000u, 640, 30, 60},
  };
  for (const Case& c : cases) {
    BackendFixture fixture;
    auto backend = fixture.make("auto", c.width, c.quality, c.fps);
    auto desktop = backend->desktop().lock();
    auto capture = desktop->capture.lock();
    EXPECT_EQ(capture->jpeg_width, c.want_width) << c.width;
    EXPECT_EQ(capture->jpeg_quality, c.want_quality) << int(c.quality);
    EXPECT_EQ(capture->fps, c.want_fps) << c.fps;
    // A new backend starts in jpeg and idle: no stream, no capture session, control off and input
    // not armed.
    EXPECT_EQ(capture->capture_format, "jpeg");
    EXPECT_FALSE(capture->streaming);
    EXPECT_FALSE(capture->capture_session);
    EXPECT_EQ(desktop->current_format, "jpeg");
    EXPECT_FALSE(desktop->control_enabled);
    EXPECT_FALSE(desktop->input_armed);
  }
}

// The programs read CORVANE_GPU_PIPELINE and pass the outcome on; the backend takes it as given.
TEST(DesktopBackendConstruction, GpuPipelineOnlyForTheExactWord) {
  struct Case {
    std::optional<std::string> value;
    bool gpu;          // as the console host reads it
    bool desktop_gpu;  // as the desktop program reads it: not set at all is its default, on
  };
  // Only the exact lowercase word with no surrounding spaces turns the pipeline on. Other case,
  // spaces, an empty value and a lone non-UTF-8 byte all turn it off. The two readers differ only
  // when the variable is unset.
  const Case cases[] = {{std::nullopt, false, true}, {"gpu-nv12", true, true},
                        {"GPU-NV12", false, false},  {"gpu-nv12 ", false, false},
                        {"", false, false},          {" gpu-nv12", false, false},
                        {"\xff", false, false}};
  for (const Case& c : cases) {
    const std::string name = c.value.value_or("<unset>");
    platform::FakeEnvironment environment;
    if (c.value) environment.set("CORVANE_GPU_PIPELINE", *c.value);
    EXPECT_EQ(gpu_pipeline_requested(environment), c.gpu) << name;
    EXPECT_EQ(desktop_gpu_pipeline(environment), c.desktop_gpu) << name;

    BackendFixture fixture;
    // The fixture hands the flag to the backend directly, so the environment set above does not
    // reach it.
    fixture.gpu_pipeline = c.gpu;
    auto backend = fixture.make();
    auto desktop = backend->desktop().lock();
    auto capture = desktop->capture.lock();
    EXPECT_EQ(capture->gpu_pipeline, c.gpu) << name;
    // One value serves both records, so they cannot disagree.
    auto status = capture->pipeline_status->lock();
    EXPECT_EQ(status->requested_gpu, c.gpu);
    // The GPU flag selects GpuReadback, and no flag selects Cpu. A new status has no restarts and
    // wgc_startup false.
    EXPECT_EQ(status->pipeline, c.gpu ? CapturePipeline::GpuReadback : CapturePipeline::Cpu);
    EXPECT_EQ(status->capture_restart_count, 0u);
    EXPECT_FALSE(status->wgc_startup);
  }
}

// Fails the calling test and answers false when the backend is not a NativeDesktopBackend, so an
// empty cast result is never dereferenced.
bool built_for_gpu(const std::shared_ptr<DesktopBackend>& backend) {
  auto native = std::dynamic_pointer_cast<NativeDesktopBackend>(backend);
  EXPECT_NE(native, nullptr);
  if (!native) return false;
  auto desktop = native->desktop().lock();
  return desktop->capture.lock()->gpu_pipeline;
}

TEST(DesktopBackendConstruction, OnlyThePublicConstructorReadsTheProcessEnvironment) {
  ::setenv("CORVANE_GPU_PIPELINE", "gpu-nv12", 1);
  // Built with services and no conversion of its own: the processor, whatever the variable says.
  EXPECT_FALSE(built_for_gpu(
      new_desktop_backend_with("jpeg", 1280, 75, 30, EncoderGpu::Auto, system_desktop_services())));
  // The public constructor reads the variable itself, the way the console host does: the exact
  // word gives the GPU pipeline, while any other value and an unset variable give the CPU one.
  EXPECT_TRUE(built_for_gpu(new_desktop_backend("auto", 1280, 75, 30, EncoderGpu::Auto)));
  ::setenv("CORVANE_GPU_PIPELINE", "GPU-NV12", 1);
  EXPECT_FALSE(built_for_gpu(new_desktop_backend("auto", 1280, 75, 30, EncoderGpu::Auto)));
  ::unsetenv("CORVANE_GPU_PIPELINE");
  // A backend built by the public constructor can be dropped without any request.
  EXPECT_FALSE(built_for_gpu(new_desktop_backend("auto", 1280, 75, 30, EncoderGpu::Auto)));
}

bool browser_owned(NativeDesktopBackend& backend) {
  return backend.lifecycle().lock()->browser_owned;
}

TEST(DesktopBackendLifecycle, OpeningBeginWithoutFormatMarksTheBrowser) {
  struct Case {
    const char* request;
    bool owned;
  };
  // Only a begin object with no "format" key at all sets the mark. An explicit null format counts
  // as a format, and other request types or non-object JSON leave the mark clear.
  const Case cases[] = {
      {R"({"type":"begin"})", true},
      {R"({"type":"begin","format":"jpeg"})", false},
      {R"({"type":"begin","format":null})", false},
      {R"({"type":"stream"})", false},
      {R"(["begin"])", false},
  };
  for (const Case& c : cases) {
    BackendFixture fixture;
    auto backend = fixture.make();
    (void)backend->handle_desktop_request(c.request);
    EXPECT_EQ(browser_owned(*backend), c.owned) << c.request;
  }
}

TEST(DesktopBackendLifecycle, EndClearsTheMarkEvenWhenTheDispatcherFails) {
  BackendFixture fixture;
  auto backend = fixture.make();
  EXPECT_EQ(reply_text(backend->handle_desktop_request(R"({"type":"begin"})")), R"({"ok":true})");
  ASSERT_TRUE(browser_owned(*backend));
  // With the desktop lock poisoned the dispatcher fails the end request, yet the mark is still
  // cleared, so clearing does not depend on the dispatch result.
  backend->desktop().poison();
  EXPECT_EQ(reply_text(backend->handle_desktop_request(R"({"type":"end"})")),
            "error: 桌面状态锁不可用");
  EXPECT_FALSE(browser_owned(*backend));
}

TEST(DesktopBackendLifecycle, MalformedJsonAnswersTheReaderMessageAndTouchesNothing) {
  BackendFixture fixture;
  auto backend = fixture.make();
  (void)backend->handle_desktop_request(R"({"type":"begin"})");
  backend->desktop().poison();  // The dispatcher would answer with this lock's text.
  // The truncated JSON fails in the JSON reader before dispatch. The reply is the reader's parse
  // message at column 14, not the dispatcher's text or the poisoned lock's text, and the mark set
  // by begin stays.
  const auto reply = backend->handle_desktop_request(R"({"type":"end")");
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error_text().find("parse error at line 1, column 14"), std::string::npos)
      << reply.error_text();
  EXPECT_EQ(reply.error_text().find("请求无效"), std::string::npos);
  EXPECT_TRUE(browser_owned(*backend));
}

TEST(DesktopBackendLifecycle, UnusableLifecycleLockRefusesEveryRequest) {
  BackendFixture fixture;
  auto backend = fixture.make();
  // The lifecycle lock is taken before the request is parsed, so even text that is not JSON gets
  // the lifecycle lock's error.
  backend->lifecycle().poison();
  EXPECT_EQ(reply_text(backend->handle_desktop_request(R"({"type":"end"})")),
            "error: 桌面生命周期锁不可用");
  EXPECT_EQ(reply_text(backend->handle_desktop_request("not json")), "error: 桌面生命周期锁不可用");
}

TEST(DesktopBackendFormats, FollowThePreferenceAndTheCachedProbe) {
  {
    BackendFixture fixture;
    // A "jpeg" preference lists jpeg only and never calls the probe.
    auto backend = fixture.make("jpeg");
    EXPECT_EQ(backend->supported_formats(), std::vector<std::string>{"jpeg"});
    EXPECT_TRUE(fixture.probes.empty());
  }
  {
    BackendFixture fixture;
    // When the probe fails, auto falls back to jpeg. The probe is called once, with the GPU choice
    // given at construction.
    fixture.probe_passes = false;
    auto backend = fixture.make("auto", 1920, 75, 30, EncoderGpu::Intel);
    EXPECT_EQ(backend->supported_formats(), std::vector<std::string>{"jpeg"});
    EXPECT_EQ(fixture.probes, std::vector<EncoderGpu>{EncoderGpu::Intel});
  }
  {
    BackendFixture fixture;
    auto backend = fixture.make("auto", 1920, 75, 30, EncoderGpu::Nvidia);
    // A passing probe adds hevc-fmp4 after jpeg.
    EXPECT_EQ(backend->supported_formats(), (std::vector<std::string>{"jpeg", "hevc-fmp4"}));
    EXPECT_EQ(fixture.probes, std::vector<EncoderGpu>{EncoderGpu::Nvidia});
  }
}

TEST(DesktopBackendFormats, UnusableLocksNarrowOrFallBackToTheAutomaticChoice) {
  BackendFixture fixture;
  auto backend = fixture.make("auto", 1920, 75, 30, EncoderGpu::Intel);
  // With the capture lock unusable, the probe is called with Auto instead of the configured Intel,
  // and the list still includes hevc-fmp4.
  backend->desktop().lock()->capture.poison();
  EXPECT_EQ(backend->supported_formats(), (std::vector<std::string>{"jpeg", "hevc-fmp4"}));
  EXPECT_EQ(fixture.probes, std::vector<EncoderGpu>{EncoderGpu::Auto});
  // Once the desktop lock is unusable too, the list narrows to jpeg without another probe call.
  backend->desktop().poison();
  EXPECT_EQ(backend->supported_formats(), std::vector<std::string>{"jpeg"});
  EXPECT_EQ(fixture.probes.size(), 1u);
}

TEST(DesktopBackendFormats, NeverWaitForTheLifecycleLock) {
  BackendFixture fixture;
  auto backend = fixture.make();
  // If supported_formats took the lifecycle lock, it would block here while this holder exists. It
  // returns both formats instead.
  auto held = backend->lifecycle().lock();
  EXPECT_EQ(backend->supported_formats().size(), 2u);
}

TEST(GuardedLock, AHolderThatThrowsLeavesTheLockUnusable) {
  Guarded<int> guarded;
  // The temporary lock is released at the end of this statement, so the lock inside the try block
  // can be taken.
  EXPECT_TRUE(guarded.lock());
  try {
    // Throwing while this lock is held poisons guarded, and every later lock() reports failure.
    auto lock = guarded.lock();
    *lock = 7;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(guarded.lock());
}

}  // namespace
}  // namespace vantorine::testing
