#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hevc_engine/encoder_lifecycle.h"
#include "platform/doubles/fake_clock.h"
#include "platform/doubles/fake_environment.h"
#include "platform/doubles/fake_threads.h"
#include "platform/doubles/scripted_encoder.h"

namespace vantorine::testing {

// The pictures a test hands the encoder: a flat BGRA colour at a size the test can change, or
// nothing at all. Shared with the encoder thread. Unless held still, every fetch gets a picture
// of its own, as from a screen that changes all the time; held still, fetches share one picture
// until the next `set` (or `change`).
class FrameScript {
 public:
  void set(std::uint32_t width, std::uint32_t height, std::uint8_t grey = 255) {
    std::lock_guard lock(mutex_);
    width_ = width;
    height_ = height;
    grey_ = grey;
    buffer_ = fresh();
  }
  void hold_still() {
    std::lock_guard lock(mutex_);
    still_ = true;
  }
  // A new picture for a still screen.
  void change() {
    std::lock_guard lock(mutex_);
    buffer_ = fresh();
  }
  void set_none() {
    std::lock_guard lock(mutex_);
    buffer_.reset();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Runs inside every fetch, on the encoder thread (set before the encoder starts).
  std::function<void()> during_fetch;

  EncoderFrameSource source() {
    return [this]() -> std::optional<SourceFrame> {
      if (during_fetch) during_fetch();
      std::lock_guard lock(mutex_);
      ++calls_;
      if (!buffer_) return std::nullopt;
      if (!still_) buffer_ = fresh();
      return SourceFrame{SourceFrame::Kind::Bgra, buffer_, width_, height_};
    };
  }

 private:
  std::shared_ptr<const PixelBytes> fresh() const {
    return std::make_shared<const PixelBytes>(
        std::vector<std::uint8_t>(std::size_t{width_} * height_ * 4, grey_));
  }

  bool still_ = false;
  std::uint8_t grey_ = 255;
  std::mutex mutex_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::shared_ptr<const PixelBytes> buffer_;
  int calls_ = 0;
};

// One encoder on the scripted platform and the fake clock. The encoder thread polls in real
// time; every rule that counts time reads the fake clock, which only the test moves.
class EncoderHarness : public ::testing::Test {
 protected:
  static constexpr auto kFrame30 = std::chrono::nanoseconds(33'333'334);

  EncoderHarness() {
    plan.name = "Scripted HEVC Encoder";
    frames.set(64, 64);
  }

  ~EncoderHarness() override { finish(); }

  EncoderServices services() {
    // The row helpers run on the process's threads, as in the programs.
    return {real_encoders ? &platform::system_encoder_platform() : &encoders, &clock, &threads,
            &environment, &platform::system_threads()};
  }

  Result<EncoderHandle> start(std::uint32_t width = 64, std::uint32_t height = 64,
                              std::uint32_t fps = 30,
                              EncoderStartReason reason = EncoderStartReason::StreamBegin) {
    encoders.script_encoders({plan});
    auto handle = start_hevc_encoder(width, height, fps, frames.source(), EncoderGpu::Auto, reason,
                                     services());
    if (handle) watched.push_back(handle->output());
    return handle;
  }

  // Polls until `done` holds, for at most 20 s of real time (a thread's progress, not a rule).
  static bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }

  static EncoderOutput snapshot(const EncoderHandle& handle) {
    auto output = handle.output()->lock();
    return output ? *output : EncoderOutput{};
  }

  // True once every encoder thread this test started has ended (each releases its output).
  bool threads_ended() {
    for (const auto& output : watched) {
      if (output.use_count() > 1) return false;
    }
    return true;
  }

  // Stops whatever still runs (the caller has dropped its handles) and waits for the threads,
  // moving the fake clock past any drain.
  void finish() {
    eventually([&] {
      clock.advance(std::chrono::milliseconds(50));
      return threads_ended();
    });
    EXPECT_TRUE(threads_ended());
  }

  platform::ScriptedEncoderPlatform encoders;
  // Runs the system's encoders (the libx265 stand-in here) in place of the scripted ones.
  bool real_encoders = false;
  platform::FakeClock clock;
  platform::FakeThreadStarter threads;
  platform::FakeEnvironment environment;  // empty: the default bitrate
  platform::ScriptedEncoder plan;
  FrameScript frames;
  std::vector<SharedEncoderOutput> watched;
};

}  // namespace vantorine::testing
