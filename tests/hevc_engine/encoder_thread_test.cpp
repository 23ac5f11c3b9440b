// The encoder lifecycle and the encoder thread on the scripted encoder platform with a fake
// clock: pacing, packets, flow control, overflow resets, refusals, watchdog and drain.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

#include "encoder_harness.h"
#include "hevc_engine/encoder_lifecycle.h"
#include "hevc_engine/encoder_thread.h"
#include "packet_parts.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using platform::OutputResult;
using platform::OutputSample;
using platform::SystemError;
using testing::box_types;
using testing::packet_parts;

class EncoderThreadTest : public testing::EncoderHarness {
 protected:
  // Moves one frame interval on and waits until the thread has asked for the next frame.
  void next_frame(const EncoderHandle& handle, int expected_calls) {
    clock.advance(kFrame30);
    ASSERT_TRUE(eventually([&] { return frames.calls() >= expected_calls; }));
    (void)handle;
  }

  static std::optional<std::vector<std::uint8_t>> pop(EncoderHandle& handle) {
    auto packet = pop_encoded_packet(handle);
    EXPECT_TRUE(packet) << packet.error_text();
    return packet ? std::move(*packet) : std::nullopt;
  }

  static std::string pop_error(EncoderHandle& handle) {
    auto packet = pop_encoded_packet(handle);
    return packet ? std::string("(no error)") : packet.error_text();
  }
};

TEST_F(EncoderThreadTest, StartChecksTheSizeAndRateAfterTakingAnInstanceNumber) {
  auto first = start();
  ASSERT_TRUE(first) << first.error_text();
  const std::uint64_t first_instance = snapshot(*first).encoder_instance;
  EXPECT_EQ(threads.started_names(), std::vector<std::string>{"mf-hevc-encoder"});

  struct Case {
    std::uint32_t width, height, fps;
  };
  for (const Case& c : {Case{1, 64, 30}, Case{8194, 64, 30}, Case{641, 64, 30}, Case{64, 63, 30},
                        Case{64, 8194, 30}, Case{64, 64, 0}, Case{64, 64, 61}}) {
    auto refused = start(c.width, c.height, c.fps);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error_text(), "HEVC 编码尺寸或帧率无效") << c.width << "x" << c.height;
  }
  threads.refuse_next(1, "Resource temporarily unavailable");
  auto no_thread = start();
  ASSERT_FALSE(no_thread);
  EXPECT_EQ(no_thread.error_text(), "无法启动 HEVC 编码线程: Resource temporarily unavailable");

  // Seven refused sizes and one refused thread used up numbers too.
  auto next = start(8192, 2, 60);
  ASSERT_TRUE(next) << next.error_text();
  EXPECT_EQ(snapshot(*next).encoder_instance, first_instance + 9);
  EXPECT_EQ(snapshot(*next).encoder_start_reason, EncoderStartReason::StreamBegin);
}

TEST_F(EncoderThreadTest, EachPacketGoesOutWithItsSample) {
  clock.set_unix_millis(1'765'000'000'000);
  auto handle = start();
  ASSERT_TRUE(handle);
  // The first frame goes in at once, and its packet is queued before the next frame slot opens.
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).queued_packets == 1; }));
  EXPECT_EQ(frames.calls(), 1);
  EXPECT_TRUE(eventually([&] { return encoder_description(*handle).has_value(); }));
  EXPECT_EQ(encoder_description(*handle), "Scripted HEVC Encoder");

  const auto first = pop(*handle);
  ASSERT_TRUE(first);
  const auto parts = packet_parts(*first);
  EXPECT_EQ(box_types(parts), (std::vector<std::string>{"ftyp", "moov", "moof", "mdat"}));
  const auto header = nlohmann::json::parse(parts.header);
  EXPECT_EQ(header["reset"], true);
  EXPECT_EQ(header["hardware"], true);
  EXPECT_EQ(header["width"], 64);
  EXPECT_EQ(header["fps"], 30);
  EXPECT_EQ(header["bitrate"], 2'000'000);
  EXPECT_EQ(header["mediaEpoch"], 1'765'000'000'000u);
  const auto& diagnostics = header["diagnostics"];
  EXPECT_EQ(diagnostics["resetId"], 1);
  EXPECT_EQ(diagnostics["resetReason"], "encoder-start");
  EXPECT_EQ(diagnostics["encoderStartReason"], "stream-begin");
  EXPECT_EQ(diagnostics["coalescedOverflows"], 0);
  EXPECT_EQ(diagnostics["queueByteLimit"], 8'388'608);
  EXPECT_EQ(diagnostics["queuePacketLimit"], 7);
  EXPECT_EQ(diagnostics["packetSequence"], 1);
  EXPECT_EQ(diagnostics["outputSeq"], 0);
  EXPECT_EQ(diagnostics["encoderInstance"], snapshot(*handle).encoder_instance);
  EXPECT_EQ(handle->last_epoch, 1'765'000'000'000u);
  EXPECT_EQ(snapshot(*handle).last_reset_reason, ResetReason::EncoderStart);
  EXPECT_EQ(snapshot(*handle).last_reset_id, 1u);
  EXPECT_FALSE(snapshot(*handle).waiting_for_keyframe);
  // moof: tfdt 0; trun duration 1000, up to the slot the next frame is due in.
  EXPECT_EQ(testing::read_be32(&parts.boxes[2].bytes[64]), 0u);
  EXPECT_EQ(testing::read_be32(&parts.boxes[2].bytes[88]), 1000u);

  // moof: mfhd sequence, tfdt and trun duration of the next packet.
  auto next_moof = [&](std::uint32_t sequence, std::uint32_t decode_time, std::uint32_t duration) {
    ASSERT_TRUE(eventually([&] { return snapshot(*handle).queued_packets == 1; }));
    const auto packet = pop(*handle);
    ASSERT_TRUE(packet);
    const auto next_parts = packet_parts(*packet);
    EXPECT_EQ(box_types(next_parts), (std::vector<std::string>{"moof", "mdat"}));
    const auto next_header = nlohmann::json::parse(next_parts.header);
    EXPECT_EQ(next_header["reset"], false);
    EXPECT_FALSE(next_header.contains("diagnostics"));
    EXPECT_EQ(next_header["mediaEpoch"], 1'765'000'000'000u);
    const auto& moof = next_parts.boxes[0].bytes;
    EXPECT_EQ(testing::read_be32(&moof[20]), sequence);
    EXPECT_EQ(testing::read_be32(&moof[64]), decode_time);
    EXPECT_EQ(testing::read_be32(&moof[88]), duration);
  };
  next_frame(*handle, 2);
  next_moof(2, 1000, 1000);

  // Three frame intervals at once: two slots are skipped. Frame 4 comes more than twice the
  // written duration after frame 1, which a media source takes for a discontinuity: it is made
  // a key frame.
  clock.advance(3 * kFrame30);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 3; }));
  next_moof(3, 4000, 1000);
  EXPECT_EQ(snapshot(*handle).capture_skipped_slots, 2u);

  const auto log = plan.log;
  handle = make_error("stopped");
  finish();
  ASSERT_GE(log->inputs.size(), 3u);
  // Only the first frame waits for its reset packet's key frame; the late one is forced too.
  EXPECT_TRUE(log->inputs[0].key_frame_forced);
  EXPECT_FALSE(log->inputs[1].key_frame_forced);
  EXPECT_TRUE(log->inputs[2].key_frame_forced);
  EXPECT_EQ(log->inputs[0].sample_time, 0);
  EXPECT_EQ(log->inputs[1].sample_time, 333'333);
  EXPECT_EQ(log->inputs[2].sample_time, 4 * 333'333);
  EXPECT_EQ(log->inputs[0].duration, 333'333);
  // A white BGRA frame arrives as limited-range white NV12.
  EXPECT_EQ(log->inputs[0].nv12.front(), 235);
  EXPECT_EQ(log->inputs[0].nv12.back(), 128);
  EXPECT_EQ(log->messages.front(), platform::TransformMessage::BeginStreaming);
}

// The percent comes from the environment the encoder is given, read as it opens.
TEST_F(EncoderThreadTest, TheBitratePercentComesFromTheGivenEnvironment) {
  environment.set("VANTORINE_HEVC_BITRATE_PERCENT", "+50");
  auto handle = start();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 1; }));
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).queued_packets == 1; }));
  const auto first = pop(*handle);
  ASSERT_TRUE(first);
  EXPECT_EQ(nlohmann::json::parse(packet_parts(*first).header)["bitrate"], 1'000'000);
  EXPECT_EQ(environment.reads(), std::vector<std::string>{"VANTORINE_HEVC_BITRATE_PERCENT"});
}

// A picture the capture has not shown the encoder yet goes in as soon as it is there, within its
// slot; a still screen's picture goes in again only three quarters into the slot, in case a new
// one comes first. Either way each slot holds one picture and the timeline keeps its slots.
TEST_F(EncoderThreadTest, ANewPictureGoesInAtOnceAndAStillOneLateInItsSlot) {
  frames.hold_still();
  auto handle = start();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).queued_packets == 1; }));
  ASSERT_TRUE(pop(*handle));
  auto decode_time_of_next = [&]() -> std::optional<std::uint32_t> {
    if (!eventually([&] { return snapshot(*handle).queued_packets == 1; })) return std::nullopt;
    const auto packet = pop(*handle);
    if (!packet) return std::nullopt;
    return testing::read_be32(&packet_parts(*packet).boxes[0].bytes[64]);
  };

  // Slot 1 opens on the same picture: nothing goes in while the encoder looks again and again.
  clock.advance(kFrame30);
  const int calls = frames.calls();
  ASSERT_TRUE(eventually([&] { return frames.calls() >= calls + 5; }));
  EXPECT_EQ(snapshot(*handle).queued_packets, 0u);
  // A new picture, with the clock standing still: it goes in at once, as slot 1's.
  frames.change();
  EXPECT_EQ(decode_time_of_next(), 1000u);

  // Slot 2 on a still screen: the picture goes in again three quarters into the slot, not before.
  clock.advance(kFrame30 + 24ms);
  const int waited = frames.calls();
  ASSERT_TRUE(eventually([&] { return frames.calls() >= waited + 5; }));
  EXPECT_EQ(snapshot(*handle).queued_packets, 0u);
  clock.advance(2ms);
  EXPECT_EQ(decode_time_of_next(), 2000u);
}

TEST_F(EncoderThreadTest, AKeyFrameIsForcedEverySecondOfSlots) {
  auto handle = start(64, 64, 4);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 1; }));
  for (int i = 2; i <= 9; ++i) {
    clock.advance(250ms);
    ASSERT_TRUE(eventually([&] { return frames.calls() >= i; }));
    // Keep the queue short so that flow control never holds input back.
    ASSERT_TRUE(eventually([&] { return snapshot(*handle).queued_packets >= 1; }));
    (void)pop(*handle);
  }
  const auto log = plan.log;
  handle = make_error("stopped");
  finish();
  ASSERT_GE(log->inputs.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    // The reset packet of slot 0 goes out with its sample, so slot 1 is no key frame.
    EXPECT_EQ(log->inputs[i].key_frame_forced, i % 4 == 0) << "slot " << i;
  }
}

TEST_F(EncoderThreadTest, EncodeTimeCountsFromTheHandOver) {
  // Fetching the frame takes 5 ms; the scripted encoder answers before the clock moves again.
  frames.during_fetch = [&] { clock.advance(5ms); };
  auto handle = start();
  ASSERT_TRUE(handle);
  // The figures are written when the frame's output arrives.
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).source_ms > 0; }));
  const EncoderOutput timed = snapshot(*handle);
  EXPECT_EQ(timed.source_ms, 5.0);
  EXPECT_EQ(timed.encode_ms, 0.0);
}

TEST_F(EncoderThreadTest, FlowControlHoldsInputAndReleasesIt) {
  auto handle = start();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 1; }));
  // At 30 fps the packet limit is 7: from 6 queued packets on no frame is taken.
  for (int i = 2; i <= 7; ++i) next_frame(*handle, i);
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).capture_backpressured; }))
      << snapshot(*handle).queue.size() << " queued, " << frames.calls() << " frames";
  EncoderOutput held = snapshot(*handle);
  EXPECT_EQ(held.queue.size(), 6u);
  EXPECT_EQ(held.capture_pause_count, 1u);
  EXPECT_EQ(held.flow_packet_budget, 6u);
  EXPECT_EQ(held.encoder_in_flight, 0u);

  // Ten seconds held back with nothing in flight: no watchdog, no frame, no overflow.
  const int calls = frames.calls();
  for (int second = 1; second <= 10; ++second) {
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return snapshot(*handle).capture_paused_ms >= second * 1000.0; }));
  }
  EXPECT_FALSE(snapshot(*handle).stored_error);
  EXPECT_EQ(frames.calls(), calls);
  EXPECT_EQ(pop_encoded_packet(*handle).ok(), true);
  EXPECT_EQ(snapshot(*handle).overflow_count, 0u);

  // One packet taken: one more frame goes in, its packet fills the queue again and input is
  // held back a second time; the slots that passed while held are counted as skipped.
  clock.advance(kFrame30);
  ASSERT_TRUE(eventually([&] { return frames.calls() == calls + 1; }));
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).capture_pause_count == 2; }));
  const EncoderOutput resumed = snapshot(*handle);
  EXPECT_EQ(resumed.queue.size(), 6u);
  EXPECT_GE(resumed.capture_skipped_slots, 290u);
  // Slot 6 came out as input was about to be held back, so it waited for the next frame's slot:
  // its packet lasts up to that frame, over the held time, and the timeline has no hole.
  const auto last = packet_parts(resumed.queue.back().packet);
  EXPECT_EQ(testing::read_be32(&last.boxes[0].bytes[64]), 6000u);
  EXPECT_EQ(testing::read_be32(&last.boxes[0].bytes[88]),
            (1 + resumed.capture_skipped_slots) * 1000);
}

TEST_F(EncoderThreadTest, WatchdogAfterMoreThanFiveSilentSeconds) {
  frames.set_none();
  auto handle = start();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 1; }));
  clock.advance(5s);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 3; }));
  EXPECT_FALSE(pop(*handle));  // 5.000 s still counts as not yet
  clock.advance(1ms);
  const std::string error = pop_error(*handle);
  EXPECT_EQ(error, "HEVC 编码器超过 5 秒没有输出");
  EXPECT_EQ(restart_reason_from_error(error), EncoderStartReason::RestartNoOutput);
  // The thread ends itself with the same text, which then stays.
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).stored_error.has_value(); }));
  EXPECT_EQ(*snapshot(*handle).stored_error, "HEVC 编码器超过 5 秒没有输出");
}

TEST_F(EncoderThreadTest, CaptureSizeChangeEndsTheThread) {
  auto handle = start();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 1; }));
  frames.set(128, 64);
  clock.advance(kFrame30);
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).stored_error.has_value(); }));
  const std::string error = pop_error(*handle);
  EXPECT_EQ(error, "HEVC 采集尺寸发生变化，请重新连接");
  EXPECT_EQ(restart_reason_from_error(error), EncoderStartReason::RestartCaptureSize);
}

// Outputs the test scripts: each input's output is made by `make`.
struct OutputCase {
  const char* name;
  std::function<OutputSample(const platform::ScriptedInput&)> make;
  std::string error;
};

TEST_F(EncoderThreadTest, OutputRefusalsEndTheThread) {
  const OutputCase cases[] = {
      {"repeated time",
       [](const platform::ScriptedInput&) {
         return OutputSample{platform::scripted_hevc_sample(true), 0, std::nullopt, true};
       },
       "HEVC 输出时间戳未递增或样本时长过大"},
      {"negative time",
       [](const platform::ScriptedInput&) {
         return OutputSample{platform::scripted_hevc_sample(true), -1, std::nullopt, true};
       },
       "HEVC 输出时间戳为负"},
      {"reordered",
       [](const platform::ScriptedInput& in) {
         return OutputSample{platform::scripted_hevc_sample(true), in.sample_time,
                             in.sample_time - 1, true};
       },
       "HEVC 输出包含 B 帧，拒绝低延迟协议"},
      {"duration too long",
       [](const platform::ScriptedInput& in) {
         const std::int64_t far = in.sample_time == 0 ? 0 : 4'294'968LL * 333'333;
         return OutputSample{platform::scripted_hevc_sample(true), far, std::nullopt, true};
       },
       "HEVC 输出时间戳未递增或样本时长过大"},
  };
  for (const OutputCase& c : cases) {
    plan.make_output = c.make;
    const int calls = frames.calls();
    auto handle = start();
    ASSERT_TRUE(handle);
    ASSERT_TRUE(eventually([&] { return frames.calls() > calls; }));
    clock.advance(kFrame30);
    ASSERT_TRUE(eventually([&] { return snapshot(*handle).stored_error.has_value(); })) << c.name;
    EXPECT_EQ(pop_error(*handle), c.error) << c.name;
  }
}

TEST_F(EncoderThreadTest, TransformFailuresCarryTheirTexts) {
  struct Case {
    const char* call;
    std::string error;
  };
  const SystemError failure{0x80004005, "Unspecified error"};
  const Case cases[] = {
      {"ProcessInput", "ProcessInput [0x80004005]: Unspecified error (0x80004005)"},
      {"ProcessOutput", "ProcessOutput [0x80004005]: Unspecified error (0x80004005)"},
      {"GetEvent", "GetEvent: Unspecified error (0x80004005)"},
      {"Message:0", "NOTIFY_BEGIN_STREAMING: Unspecified error (0x80004005)"},
      {"Message:1", "NOTIFY_START_OF_STREAM: Unspecified error (0x80004005)"},
      {"CreateInputSample", "Lock2D: Unspecified error (0x80004005)"},
      {"FinishInputSample", "SetSampleTime: Unspecified error (0x80004005)"},
  };
  for (const Case& c : cases) {
    plan.failures = {{c.call, failure}};
    auto handle = start();
    ASSERT_TRUE(handle);
    ASSERT_TRUE(eventually([&] { return snapshot(*handle).stored_error.has_value(); })) << c.call;
    EXPECT_EQ(pop_error(*handle), c.error);
    EXPECT_EQ(restart_reason_from_error(c.error), EncoderStartReason::RestartEncoderError);
  }

  plan.failures.clear();
  encoders.media_failure = failure;
  auto no_media = start();
  ASSERT_TRUE(no_media);
  ASSERT_TRUE(eventually([&] { return snapshot(*no_media).stored_error.has_value(); }));
  EXPECT_EQ(pop_error(*no_media), "MFStartup: Unspecified error (0x80004005)");
  encoders.media_failure.reset();
  encoders.com_failure = failure;
  auto no_com = start();
  ASSERT_TRUE(no_com);
  ASSERT_TRUE(eventually([&] { return snapshot(*no_com).stored_error.has_value(); }));
  EXPECT_EQ(pop_error(*no_com), "CoInitializeEx(MTA): Unspecified error (0x80004005)");
  EXPECT_EQ(encoders.com_balance.load(), 0);
}

TEST_F(EncoderThreadTest, EncoderEventFailuresCarryTheirTexts) {
  platform::TransformEvent failed;
  failed.failure = SystemError{0xC00D36B2, "The request is invalid in the current state."};
  plan.scripted_events.push_back(std::optional<platform::TransformEvent>(failed));
  auto handle = start();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).stored_error.has_value(); }));
  EXPECT_EQ(pop_error(*handle),
            "MFT event failure: The request is invalid in the current state. (0xC00D36B2)");
}

TEST_F(EncoderThreadTest, ParameterSetsInASampleOfTheirOwnDoNotBreakTheTimeline) {
  // Frame 0's output holds only parameter sets (at time 0), then each picture follows at its
  // own time: the sets fill the cache and the key picture makes the first packet.
  plan.make_output = [](const platform::ScriptedInput& in) {
    auto key = platform::scripted_hevc_sample(true);
    if (in.sample_time == 0) {
      // Cut before the IDR picture's start code: VPS, SPS and PPS only.
      std::size_t cut = 0;
      for (std::size_t i = 0; i + 4 < key.size(); ++i) {
        if (key[i] == 0 && key[i + 1] == 0 && key[i + 2] == 0 && key[i + 3] == 1 &&
            ((key[i + 4] >> 1) & 0x3F) < 32) {
          cut = i;
        }
      }
      key.resize(cut);
      return OutputSample{key, 0, std::nullopt, false};
    }
    // Pictures without parameter sets: the first one a key picture.
    auto picture = platform::scripted_hevc_sample(in.key_frame_forced);
    return OutputSample{picture, in.sample_time, std::nullopt, in.key_frame_forced};
  };
  auto handle = start();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 1; }));
  for (int i = 2; i <= 3; ++i) next_frame(*handle, i);
  ASSERT_TRUE(eventually([&] { return snapshot(*handle).queued_packets >= 1; }));
  EXPECT_FALSE(snapshot(*handle).stored_error);
  const auto first = pop(*handle);
  ASSERT_TRUE(first);
  const auto parts = packet_parts(*first);
  EXPECT_EQ(box_types(parts), (std::vector<std::string>{"ftyp", "moov", "moof", "mdat"}));
  EXPECT_EQ(nlohmann::json::parse(parts.header)["diagnostics"]["outputSeq"], 1);
}

TEST_F(EncoderThreadTest, StopNeverWaitsAndTheDrainEndsWithin250Milliseconds) {
  plan.drain_completes = false;
  auto handle = start();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 1; }));
  const auto log = plan.log;
  stop_encoder(*handle);
  // Still draining: the fake clock has not moved.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(handle->thread_ended());
  clock.advance(249ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(handle->thread_ended());
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return handle->thread_ended(); }));
  handle = make_error("joined");
  EXPECT_TRUE(threads_ended());
  EXPECT_TRUE(log->transform_released);
  ASSERT_GE(log->messages.size(), 5u);
  const std::vector<platform::TransformMessage> last(log->messages.end() - 3, log->messages.end());
  EXPECT_EQ(last, (std::vector<platform::TransformMessage>{platform::TransformMessage::Drain,
                                                           platform::TransformMessage::EndOfStream,
                                                           platform::TransformMessage::Flush}));
}

// Dropping a handle joins its thread: when the drop returns, the thread has let go of
// everything it shared, with no polling in between.
TEST_F(EncoderThreadTest, DroppingAHandleWaitsForItsThread) {
  auto handle = start();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 1; }));
  EXPECT_FALSE(handle->thread_ended());
  handle = make_error("dropped");
  EXPECT_TRUE(threads_ended());
  EXPECT_EQ(threads.started_names(), std::vector<std::string>{"mf-hevc-encoder"});
}

// Retiring keeps a draining encoder until its owner joins it, and lets go of the ended ones at
// the next stop, so a session that switches formats again and again keeps no ended thread.
TEST_F(EncoderThreadTest, RetiredEncodersStayUntilTheirThreadsHaveEnded) {
  plan.drain_completes = false;
  StoppedEncoders stopped;
  auto first = start();
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([&] { return frames.calls() >= 1; }));
  const auto first_output = first->output();
  retire_encoder(std::make_shared<EncoderHandle>(std::move(*first)), stopped);
  ASSERT_EQ(stopped.size(), 1u);

  auto second = start();
  ASSERT_TRUE(second);
  // The first still drains on the frozen clock: it stays.
  retire_encoder(std::make_shared<EncoderHandle>(std::move(*second)), stopped);
  ASSERT_EQ(stopped.size(), 2u);
  ASSERT_TRUE(eventually([&] {
    clock.advance(50ms);
    return stopped[0]->thread_ended() && stopped[1]->thread_ended();
  }));
  retire_encoder(nullptr, stopped);
  EXPECT_TRUE(stopped.empty());
  EXPECT_EQ(first_output.use_count(), 2);  // this test's copy and the harness's
}

TEST(HevcBitrate, PercentFromTheEnvironmentText) {
  struct Case {
    std::optional<std::string_view> text;
    std::uint32_t bitrate;
  };
  const Case cases[] = {
      {std::nullopt, 2'000'000}, {"abc", 2'000'000},
      {"-5", 2'000'000},         {"", 2'000'000},
      {"+", 2'000'000},          {" 50", 2'000'000},
      {"4294967296", 2'000'000}, {"0", 800'000},
      {"40", 800'000},           {"41", 820'000},
      {"+50", 1'000'000},        {"100", 2'000'000},
      {"250", 2'000'000},        {"4294967295", 2'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hevc_bitrate_for(c.text), c.bitrate) << (c.text ? *c.text : "(unset)");
  }
}

TEST(RestartReason, FromTheErrorText) {
  EXPECT_EQ(restart_reason_from_error("HEVC 编码失败: HEVC 编码器超过 5 秒没有输出"),
            EncoderStartReason::RestartNoOutput);
  EXPECT_EQ(restart_reason_from_error("HEVC 采集尺寸发生变化，请重新连接"),
            EncoderStartReason::RestartCaptureSize);
  EXPECT_EQ(restart_reason_from_error("ProcessInput [0x80004005]: x"),
            EncoderStartReason::RestartEncoderError);
}

}  // namespace
}  // namespace vantorine
