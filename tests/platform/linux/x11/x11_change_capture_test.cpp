// The real X11 capture thread's pace on a private Xvfb: driven by the server's damage reports
// (the dirty-region setting), or polling at the frame interval without them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/screen_capture.h"
#include "support/xvfb.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the handler saw: every frame it read, with the colour of one pixel away from the pointer.
class ReadFrames {
 public:
  struct Read {
    Clock::time_point at;
    std::uint32_t bgrx = 0;
  };

  void take(platform::CapturedFrame& frame) {
    if (frame.unchanged()) {
      std::lock_guard lock(mutex_);
      ++confirmations_;
      return;
    }
    auto pixels = frame.read_back();
    Read read{Clock::now(), 0};
    if (pixels.ok()) {
      const std::uint8_t* p = pixels.value().data + 20 * pixels.value().row_pitch + 20 * 4;
      read.bgrx = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    }
    std::lock_guard lock(mutex_);
    reads_.push_back(read);
    changed_.notify_all();
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return reads_.size();
  }

  int confirmations() {
    std::lock_guard lock(mutex_);
    return confirmations_;
  }

  // The first read at or after index `from` that shows `bgrx`; none within 10 s.
  std::optional<Read> wait_for_colour(std::size_t from, std::uint32_t bgrx) {
    std::unique_lock lock(mutex_);
    std::optional<Read> found;
    changed_.wait_for(lock, 10s, [&] {
      for (std::size_t i = from; i < reads_.size(); ++i) {
        if (reads_[i].bgrx == bgrx) {
          found = reads_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return reads_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Read> reads_;
  int confirmations_ = 0;
};

class X11CapturePace : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = XvfbServer::start(640, 480, 24);
    ASSERT_TRUE(xvfb_) << "Xvfb did not start";
    xvfb_->use();
    ASSERT_EQ(xvfb_->run("xsetroot -solid '#000080'"), 0);
  }

  void start(bool damage, std::uint32_t fps) {
    auto monitor = screen_->primary_monitor();
    ASSERT_TRUE(monitor.ok());
    platform::CaptureSettings settings;
    settings.monitor = monitor.value();
    settings.cursor_on = true;
    settings.min_interval_on = true;
    settings.dirty_region_on = damage;
    settings.fps = fps;
    auto started = screen_->start_capture(
        settings, [frames = frames_](platform::CapturedFrame& frame) { frames->take(frame); });
    auto* session = std::get_if<std::unique_ptr<platform::CaptureSession>>(&started);
    ASSERT_NE(session, nullptr);
    session_ = std::move(*session);
  }

  void TearDown() override {
    if (session_) {
      EXPECT_TRUE(session_->stop().ok());
    }
  }

  std::unique_ptr<XvfbServer> xvfb_;
  std::shared_ptr<platform::ScreenCapture> screen_ = platform::new_system_screen_capture();
  std::shared_ptr<ReadFrames> frames_ = std::make_shared<ReadFrames>();
  std::unique_ptr<platform::CaptureSession> session_;
};

constexpr std::uint32_t kNavy = 0x000080;
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x00FF00;

TEST_F(X11CapturePace, DamageDrivenCaptureReadsAtTheStartThenOnlyWhatChanged) {
  start(true, 30);
  ASSERT_TRUE(frames_->wait_for_count(1));
  EXPECT_EQ(frames_->wait_for_colour(0, kNavy).has_value(), true);
  // Half a second of a still screen and a still pointer: polling would have read 15 frames.
  // Instead the thread says now and then that the picture read still shows the screen.
  const int confirmed = frames_->confirmations();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(frames_->count(), 1u);
  EXPECT_GE(frames_->confirmations(), confirmed + 3);

  const std::size_t before = frames_->count();
  ASSERT_EQ(xvfb_->run("xsetroot -solid '#ff0000'"), 0);
  EXPECT_TRUE(frames_->wait_for_colour(before, kRed).has_value());
  // The change is read, then the screen is still again.
  std::this_thread::sleep_for(200ms);
  const std::size_t settled = frames_->count();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(frames_->count(), settled);

  // A pointer move changes what the picture shows although nothing was drawn.
  ASSERT_EQ(xvfb_->run("xdotool mousemove 300 200"), 0);
  EXPECT_TRUE(frames_->wait_for_count(settled + 1));
}

// At one frame a second: a change after a still second is read long before the next poll would
// have come; a second change right after that read waits for the interval to end.
TEST_F(X11CapturePace, AChangeIsReadAtOnceAndTheNextNoSoonerThanTheInterval) {
  start(true, 1);
  ASSERT_TRUE(frames_->wait_for_count(1));
  std::this_thread::sleep_for(1200ms);
  ASSERT_EQ(frames_->count(), 1u);

  const auto drawn = Clock::now();
  ASSERT_EQ(xvfb_->run("xsetroot -solid '#ff0000'"), 0);
  const auto red = frames_->wait_for_colour(1, kRed);
  ASSERT_TRUE(red.has_value());
  EXPECT_LT(red->at - drawn, 700ms) << "the change waited for a poll";

  const std::size_t after_red = frames_->count();
  ASSERT_EQ(xvfb_->run("xsetroot -solid '#00ff00'"), 0);
  const auto green = frames_->wait_for_colour(after_red, kGreen);
  ASSERT_TRUE(green.has_value());
  EXPECT_GE(green->at - red->at, 900ms) << "the second change came sooner than the interval";
}

TEST_F(X11CapturePace, WithoutDamageTheMonitorIsPolledAtTheInterval) {
  start(false, 30);
  ASSERT_TRUE(frames_->wait_for_count(1));
  std::this_thread::sleep_for(500ms);
  // A still screen is read again and again (about 15 times here); every frame is read.
  EXPECT_GE(frames_->count(), 5u);
  EXPECT_EQ(frames_->confirmations(), 0);
  const std::size_t before = frames_->count();
  ASSERT_EQ(xvfb_->run("xsetroot -solid '#ff0000'"), 0);
  EXPECT_TRUE(frames_->wait_for_colour(before, kRed).has_value());
}

}  // namespace
}  // namespace vantorine::testing
