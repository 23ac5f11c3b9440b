// Windows Graphics Capture: the system's own answers where this machine can give them (the
// primary monitor, its mode, the capability queries, a capture start), and the optional session
// settings against a scripted capture session.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>

#include "platform/screen_capture.h"
#include "platform/windows/capture/wgc_session_settings.h"
#include "platform/windows/system/wgc_abi.h"
#include "wgc_compat/wgc_capabilities.h"

namespace vantorine::testing {
namespace {

namespace abi = platform::windows::abi;
using platform::CaptureOption;
using platform::CaptureSettings;

constexpr std::uint32_t kClassNotRegistered = 0x80040154;

TEST(WgcScreenCapture, FindsThePrimaryMonitorAndItsMode) {
  auto screen = platform::new_system_screen_capture();
  auto monitor = screen->primary_monitor();
  ASSERT_TRUE(monitor.ok()) << monitor.error().text;
  EXPECT_EQ(monitor->x, 0);
  EXPECT_EQ(monitor->y, 0);
  EXPECT_FALSE(monitor->device_name.empty());
  EXPECT_GT(screen->display_width(*monitor).value_or(0), 0u);
  EXPECT_GT(screen->display_height(*monitor).value_or(0), 0u);
  // An unknown device name reads no mode rather than another monitor's.
  platform::MonitorInfo unknown{"\\\\.\\NO-SUCH-DISPLAY", 0, 0};
  EXPECT_FALSE(screen->display_width(unknown).has_value());
}

// Where the system registers no capture classes (REGDB_E_CLASSNOTREG), the start is refused at
// the factories, before the Direct3D interop, with the failed step named; where it does, the
// session starts and stops cleanly.
TEST(WgcScreenCapture, StartIsRefusedByNameWithoutCaptureClassesAndStopsCleanlyWithThem) {
  auto screen = platform::new_system_screen_capture();
  auto monitor = screen->primary_monitor();
  ASSERT_TRUE(monitor.ok());
  auto usage = screen->increment_mta_usage();
  ASSERT_TRUE(usage.ok()) << usage.error().text;
  CaptureSettings settings;
  settings.monitor = *monitor;
  settings.fps = 30;
  std::atomic<int> frames{0};
  auto started = screen->start_capture(settings, [&](platform::CapturedFrame&) { ++frames; });
  if (auto* session = std::get_if<std::unique_ptr<platform::CaptureSession>>(&started)) {
    ASSERT_TRUE(*session);
    EXPECT_TRUE((*session)->has_thread());
    EXPECT_TRUE((*session)->stop().ok());
    return;
  }
  const auto* error = std::get_if<platform::SystemError>(&started);
  ASSERT_NE(error, nullptr) << "an optional setting was refused with none asked for";
  EXPECT_EQ(error->code, kClassNotRegistered) << error->text;
  EXPECT_EQ(error->text.rfind("RoGetActivationFactory(GraphicsCaptureItem): ", 0), 0u)
      << error->text;
  EXPECT_NE(error->text.find("0x80040154"), std::string::npos) << error->text;
  EXPECT_FALSE(error->detail.empty());
  EXPECT_EQ(frames.load(), 0);
}

// The probe on this system: every answer is yes, no, or unknown with its query error, and the
// queries end with the Windows Runtime left as it was (a second probe answers the same).
TEST(WgcScreenCapture, CapabilityProbeAnswersTheSameTwice) {
  auto screen = platform::new_system_screen_capture();
  const WgcCapabilities first = probe_wgc_capabilities(*screen->capability_queries());
  const WgcCapabilities second = probe_wgc_capabilities(*screen->capability_queries());
  EXPECT_EQ(first.query_errors, second.query_errors);
  EXPECT_EQ(first.capture_supported, second.capture_supported);
  EXPECT_EQ(first.cursor_supported, second.cursor_supported);
  // An optional setting is never "yes" while capture itself is not.
  if (first.capture_supported != std::optional<bool>(true)) {
    EXPECT_NE(first.cursor_supported, std::optional<bool>(true));
    EXPECT_NE(first.border_supported, std::optional<bool>(true));
  }
  for (const std::string& error : first.query_errors) {
    EXPECT_EQ(error.find("RoInitialize"), std::string::npos) << error;
  }
}

// A capture session that has the interfaces of the versions listed in `versions` (2: cursor,
// 3: border, 4: dirty regions, 5: minimum update interval) and records what is put on them;
// `refusing` lists versions whose put fails.
class ScriptedSession final : public abi::IGraphicsCaptureSession,
                              public abi::IGraphicsCaptureSession2,
                              public abi::IGraphicsCaptureSession3,
                              public abi::IGraphicsCaptureSession4,
                              public abi::IGraphicsCaptureSession5 {
 public:
  std::set<int> versions;
  std::set<int> refusing;
  std::vector<int> asked;
  std::optional<bool> cursor;
  std::optional<bool> border;
  std::optional<abi::GraphicsCaptureDirtyRegionMode> dirty;
  std::optional<INT64> interval;
  ULONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    auto offer = [&](int version, void* as) {
      asked.push_back(version);
      if (version != 1 && versions.count(version) == 0) return E_NOINTERFACE;
      *out = as;
      ++references;
      return S_OK;
    };
    if (iid == IID_IUnknown || iid == abi::IID_IGraphicsCaptureSession) {
      return offer(1, static_cast<abi::IGraphicsCaptureSession*>(this));
    }
    if (iid == abi::IID_IGraphicsCaptureSession2) {
      return offer(2, static_cast<abi::IGraphicsCaptureSession2*>(this));
    }
    if (iid == abi::IID_IGraphicsCaptureSession3) {
      return offer(3, static_cast<abi::IGraphicsCaptureSession3*>(this));
    }
    if (iid == abi::IID_IGraphicsCaptureSession4) {
      return offer(4, static_cast<abi::IGraphicsCaptureSession4*>(this));
    }
    if (iid == abi::IID_IGraphicsCaptureSession5) {
      return offer(5, static_cast<abi::IGraphicsCaptureSession5*>(this));
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE StartCapture() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) override {
    if (refusing.count(2)) return E_INVALIDARG;
    cursor = value != 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) override {
    if (refusing.count(3)) return E_ACCESSDENIED;
    border = value != 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DirtyRegionMode(abi::GraphicsCaptureDirtyRegionMode*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_DirtyRegionMode(abi::GraphicsCaptureDirtyRegionMode mode) override {
    if (refusing.count(4)) return E_INVALIDARG;
    dirty = mode;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(abi::TimeSpan*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(abi::TimeSpan value) override {
    if (refusing.count(5)) return E_INVALIDARG;
    interval = value.Duration;
    return S_OK;
  }
};

CaptureSettings all_on(std::uint32_t fps = 30) {
  CaptureSettings settings;
  settings.cursor_on = true;
  settings.border_off = true;
  settings.min_interval_on = true;
  settings.dirty_region_on = true;
  settings.fps = fps;
  return settings;
}

TEST(WgcSessionSettings, EverySettingAskedForGoesOnItsOwnInterface) {
  ScriptedSession session;
  session.versions = {2, 3, 4, 5};
  EXPECT_EQ(platform::windows::apply_wgc_settings(&session, all_on(30)), std::nullopt);
  EXPECT_EQ(session.cursor, std::optional<bool>(true));
  EXPECT_EQ(session.border, std::optional<bool>(false));
  EXPECT_EQ(session.dirty, std::optional(abi::ReportOnly));
  // One frame interval in 100-nanosecond units.
  EXPECT_EQ(session.interval, std::optional<INT64>(333'333));
  // Every interface taken was given back.
  EXPECT_EQ(session.references, 1u);
}

TEST(WgcSessionSettings, SettingsLeftAtTheDefaultAreNotTouched) {
  ScriptedSession session;
  CaptureSettings settings;
  settings.fps = 60;
  EXPECT_EQ(platform::windows::apply_wgc_settings(&session, settings), std::nullopt);
  EXPECT_TRUE(session.asked.empty());
}

TEST(WgcSessionSettings, AMissingOrRefusingInterfaceIsReportedAsItsOption) {
  struct Case {
    std::set<int> versions;
    std::set<int> refusing;
    std::optional<CaptureOption> refused;
  };
  const Case cases[] = {
      {{3, 4, 5}, {}, CaptureOption::Cursor},
      {{2, 4, 5}, {}, CaptureOption::Border},
      {{2, 3, 4}, {}, CaptureOption::MinimumUpdateInterval},
      {{2, 3, 5}, {}, CaptureOption::DirtyRegion},
      {{2, 3, 4, 5}, {2}, CaptureOption::Cursor},
      {{2, 3, 4, 5}, {3}, CaptureOption::Border},
      {{2, 3, 4, 5}, {5}, CaptureOption::MinimumUpdateInterval},
      {{2, 3, 4, 5}, {4}, CaptureOption::DirtyRegion},
  };
  for (const Case& c : cases) {
    ScriptedSession session;
    session.versions = c.versions;
    session.refusing = c.refusing;
    EXPECT_EQ(platform::windows::apply_wgc_settings(&session, all_on()), c.refused)
        << "refused option " << static_cast<int>(*c.refused);
    EXPECT_EQ(session.references, 1u);
  }
}

}  // namespace
}  // namespace vantorine::testing
