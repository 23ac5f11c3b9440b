// How long a change on the screen waits before the capture thread reads it, at 30 frames per
// second on a 1920x1080 Xvfb: driven by the server's damage reports (argument 1) or polling at
// the frame interval (argument 0, the fall-back without XDamage). Each iteration draws a square
// in a new colour and waits for the first frame read that shows it; the time counted runs from
// the drawing request to that read. Also reports how many frames were read per change:
// polling reads a still screen again and again, damage only what changed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "platform/screen_capture.h"
#include "support/painted_desktop.h"

#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::unique_ptr<vantorine::testing::XvfbServer>& server() {
  static std::unique_ptr<vantorine::testing::XvfbServer> xvfb;
  return xvfb;
}

// The frames the capture thread read: the colour of the corner pixel and when it was read.
class CornerReads {
 public:
  void take(vantorine::platform::CapturedFrame& frame) {
    if (frame.unchanged()) return;
    auto pixels = frame.read_back();
    if (!pixels.ok()) return;
    const std::uint8_t* p = pixels.value().data + 8 * pixels.value().row_pitch + 8 * 4;
    const std::uint32_t colour =
        std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    std::lock_guard lock(mutex_);
    ++reads_;
    if (colour == wanted_ && !seen_) {
      seen_ = Clock::now();
      arrived_.notify_all();
    }
  }

  void want(std::uint32_t colour) {
    std::lock_guard lock(mutex_);
    wanted_ = colour;
    seen_.reset();
  }

  std::optional<Clock::time_point> wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 5s, [&] { return seen_.has_value(); });
    return seen_;
  }

  std::uint64_t reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::uint32_t wanted_ = 0xFFFFFFFF;
  std::optional<Clock::time_point> seen_;
  std::uint64_t reads_ = 0;
};

void BM_ChangeUntilRead(benchmark::State& state) {
  using namespace vantorine;
  if (!server()) server() = testing::start_painted_desktop(kWidth, kHeight, 7);
  if (!server()) return state.SkipWithError("Xvfb did not start");
  auto screen = platform::new_system_screen_capture();
  auto monitor = screen->primary_monitor();
  if (!monitor.ok()) return state.SkipWithError("no monitor");
  platform::CaptureSettings settings;
  settings.monitor = monitor.value();
  settings.cursor_on = true;
  settings.min_interval_on = true;
  settings.dirty_region_on = state.range(0) != 0;
  settings.fps = 30;
  auto reads = std::make_shared<CornerReads>();
  auto started = screen->start_capture(
      settings, [reads](platform::CapturedFrame& frame) { reads->take(frame); });
  auto* session = std::get_if<std::unique_ptr<platform::CaptureSession>>(&started);
  if (session == nullptr) return state.SkipWithError("the capture did not start");

  Display* painter = XOpenDisplay(nullptr);
  XGCValues values{};
  values.subwindow_mode = IncludeInferiors;
  GC gc = XCreateGC(painter, DefaultRootWindow(painter), GCSubwindowMode, &values);
  std::vector<double> waits_ms;
  std::uint32_t colour = 0x102030;
  std::this_thread::sleep_for(200ms);
  const std::uint64_t reads_before = reads->reads();
  for (auto _ : state) {
    // Changes come at a random phase of the frame interval, as a user's do.
    std::this_thread::sleep_for(std::chrono::microseconds(40'000 + (colour * 7919) % 33'000));
    colour = (colour + 0x040404) & 0xFFFFFF;
    reads->want(colour);
    XSetForeground(painter, gc, colour);
    // From the drawing request on: the capture may read the change before this client hears
    // back from the server.
    const auto drawn = Clock::now();
    XFillRectangle(painter, DefaultRootWindow(painter), gc, 0, 0, 32, 32);
    XSync(painter, False);
    const auto seen = reads->wait();
    if (!seen) {
      state.SkipWithError("the change was not read within 5 s");
      break;
    }
    const std::chrono::duration<double> waited = *seen - drawn;
    state.SetIterationTime(waited.count());
    waits_ms.push_back(waited.count() * 1000);
  }
  const std::uint64_t reads_during = reads->reads() - reads_before;
  XFreeGC(painter, gc);
  XCloseDisplay(painter);
  (void)(*session)->stop();
  if (waits_ms.empty()) return;
  std::sort(waits_ms.begin(), waits_ms.end());
  state.counters["median_ms"] = waits_ms[waits_ms.size() / 2];
  state.counters["p90_ms"] = waits_ms[waits_ms.size() * 9 / 10];
  state.counters["reads_per_change"] =
      static_cast<double>(reads_during) / static_cast<double>(waits_ms.size());
}
BENCHMARK(BM_ChangeUntilRead)
    ->ArgName("damage")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
