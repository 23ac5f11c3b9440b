// The hardware probe and its cache against a scripted encoder platform.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hevc_engine/hardware_probe.h"
#include "platform/doubles/fake_clock.h"
#include "platform/doubles/fake_threads.h"
#include "platform/doubles/scripted_encoder.h"

namespace vantorine {
namespace {

using platform::MediaKey;
using platform::ScriptedEncoder;
using platform::SystemError;

// Scripted encoders differ here only by name, which is what a successful probe returns.
ScriptedEncoder encoder_named(std::string name) {
  ScriptedEncoder encoder;
  encoder.name = std::move(name);
  return encoder;
}

// The probe functions take the platform, thread starter and clock separately, so each test keeps a
// fresh set of the three together.
struct Probe {
  platform::ScriptedEncoderPlatform platform;
  platform::FakeThreadStarter threads;
  platform::FakeClock clock;
};

TEST(HardwareProbe, BodyStartsAndEndsComAndMediaAroundTheSearch) {
  Probe probe;
  ScriptedEncoder encoder = encoder_named("NVIDIA HEVC Encoder");
  // log is taken from the local encoder before it is copied into the platform and read after the
  // probe, so the test relies on it reaching the same record as the copy.
  auto log = encoder.log;
  probe.platform.encoders = {encoder};
  auto result = hardware_probe_body(probe.platform, probe.clock, EncoderGpu::Auto);
  ASSERT_TRUE(result) << result.error_text();
  EXPECT_EQ(*result, "NVIDIA HEVC Encoder");
  // A zero balance on both counters means every COM and media start was matched by an end.
  EXPECT_EQ(probe.platform.com_balance, 0);
  EXPECT_EQ(probe.platform.media_balance, 0);
  // Searched at the probe's own settings, and dropped at once.
  EXPECT_EQ(log->output_type.at(MediaKey::FrameSize), (std::uint64_t{1280} << 32) | 720);
  EXPECT_EQ(log->output_type.at(MediaKey::FrameRate), (std::uint64_t{10} << 32) | 1);
  EXPECT_EQ(log->output_type.at(MediaKey::AvgBitrate), 800'000u);
  EXPECT_TRUE(log->transform_released);

  Probe no_com;
  // When COM fails the error text is the message followed by the code in parentheses, and no
  // encoder search is made.
  no_com.platform.com_failure = SystemError{0x80010106, "Cannot change thread mode"};
  auto com = hardware_probe_body(no_com.platform, no_com.clock, EncoderGpu::Auto);
  ASSERT_FALSE(com);
  EXPECT_EQ(com.error_text(), "Cannot change thread mode (0x80010106)");
  EXPECT_EQ(no_com.platform.enumerations, 0);

  Probe no_media;
  // With an empty message only the hex code is left as the error text.
  no_media.platform.media_failure = SystemError{0xC00D36E3, ""};
  auto media = hardware_probe_body(no_media.platform, no_media.clock, EncoderGpu::Auto);
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error_text(), "0xC00D36E3");
  EXPECT_EQ(no_media.platform.com_balance, 0);  // COM was ended again
}

TEST(HardwareProbe, RunsOnAnUnnamedThreadAndReportsAFailedThread) {
  Probe probe;
  probe.platform.encoders = {encoder_named("Intel HEVC Encoder")};
  // run_hardware_probe_once runs the same search on a started thread, and the thread is given an
  // empty name.
  auto result =
      run_hardware_probe_once(probe.platform, probe.threads, probe.clock, EncoderGpu::Intel);
  ASSERT_TRUE(result) << result.error_text();
  EXPECT_EQ(probe.threads.started_names(), std::vector<std::string>{""});

  // An exception inside the probe thread becomes the generic thread error text.
  probe.platform.throw_on_enumerate = true;
  auto crashed =
      run_hardware_probe_once(probe.platform, probe.threads, probe.clock, EncoderGpu::Intel);
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error_text(), "硬件预检线程异常");

  probe.platform.throw_on_enumerate = false;
  // A thread that cannot be started yields the same text, so callers cannot tell the two failures
  // apart.
  probe.threads.refuse_next(1);
  auto unstarted =
      run_hardware_probe_once(probe.platform, probe.threads, probe.clock, EncoderGpu::Intel);
  ASSERT_FALSE(unstarted);
  EXPECT_EQ(unstarted.error_text(), "硬件预检线程异常");
}

TEST(HardwareProbeCache, ProbesOncePerChoiceAndKeepsFailuresToo) {
  Probe probe;
  probe.platform.encoders = {encoder_named("Contoso H265 Encoder")};
  HardwareProbeCache cache(probe.platform, probe.threads, probe.clock);

  // The second Auto call is served from the cache, so only one search is counted.
  auto automatic = cache.result(EncoderGpu::Auto);
  ASSERT_TRUE(automatic);
  EXPECT_EQ(*automatic, "Contoso H265 Encoder");
  EXPECT_EQ(*cache.result(EncoderGpu::Auto), "Contoso H265 Encoder");
  EXPECT_EQ(probe.platform.enumerations, 1);

  auto nvidia = cache.result(EncoderGpu::Nvidia);
  ASSERT_FALSE(nvidia);
  // No encoder matches the NVIDIA choice, and the list after the colon is empty.
  EXPECT_EQ(nvidia.error_text(), "所有硬件 HEVC MFT 初始化失败: ");
  EXPECT_EQ(probe.platform.enumerations, 2);

  // A driver that turns up later is not noticed: the failure stays.
  probe.platform.encoders.push_back(encoder_named("NVIDIA HEVC Encoder"));
  EXPECT_FALSE(cache.result(EncoderGpu::Nvidia));
  EXPECT_EQ(probe.platform.enumerations, 2);

  // A failed probe thread is cached like any failure.
  probe.platform.throw_on_enumerate = true;
  // The throwing search is counted, and the second Intel call keeps the cached failure without
  // searching again, so the count reaches 3.
  EXPECT_EQ(cache.result(EncoderGpu::Intel).error_text(), "硬件预检线程异常");
  probe.platform.throw_on_enumerate = false;
  EXPECT_EQ(cache.result(EncoderGpu::Intel).error_text(), "硬件预检线程异常");
  EXPECT_EQ(probe.platform.enumerations, 3);
}

TEST(HardwareProbeCache, ConcurrentCallersWaitForOneProbeWhileOtherCellsGoOn) {
  Probe probe;
  probe.platform.encoders = {encoder_named("NVIDIA HEVC Encoder")};
  std::mutex mutex;
  std::condition_variable changed;
  bool first_entered = false;
  bool release_first = false;
  std::atomic<int> calls{0};
  // The first search (the automatic cell) is held until the test lets it go.
  probe.platform.on_enumerate = [&] {
    if (calls++ != 0) return;
    std::unique_lock lock(mutex);
    first_entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release_first; });
  };
  HardwareProbeCache cache(probe.platform, probe.threads, probe.clock);

  constexpr int kCallers = 8;
  std::vector<std::string> answers(kCallers);
  std::vector<std::thread> callers;
  callers.emplace_back([&] { answers[0] = cache.result(EncoderGpu::Auto).value(); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return first_entered; });
  }
  for (int i = 1; i < kCallers; ++i) {
    // i is captured by value so each thread writes its own slot; answers is sized beforehand, so
    // the slots never move.
    callers.emplace_back([&, i] { answers[i] = cache.result(EncoderGpu::Auto).value(); });
  }
  // The NVIDIA cell fills while the automatic one is still being probed.
  auto nvidia = cache.result(EncoderGpu::Nvidia);
  ASSERT_TRUE(nvidia);
  {
    // The flag is set under the mutex before notifying, so the held search cannot miss the
    // wake-up.
    std::lock_guard lock(mutex);
    release_first = true;
  }
  changed.notify_all();
  for (auto& caller : callers) caller.join();

  for (const auto& answer : answers) EXPECT_EQ(answer, "NVIDIA HEVC Encoder");
  EXPECT_EQ(probe.platform.enumerations, 2);  // once for auto, once for nvidia
}

}  // namespace
}  // namespace vantorine
