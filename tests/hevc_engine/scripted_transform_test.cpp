// The scripted transform streams like the real one, so that encoder-thread tests can lean on
// it: input requests, outputs at the input's time, forced key frames, drain and failures.

#include <gtest/gtest.h>

#include <vector>

#include "hevc_engine/create_hevc_mft.h"
#include "platform/doubles/fake_clock.h"
#include "platform/doubles/scripted_encoder.h"

namespace vantorine {
namespace {

using namespace platform;

// Collects event types until next_event returns no event. An error also ends the loop and fails
// the test, so a broken event queue cannot hang it.
std::vector<std::uint32_t> drain_events(EncoderTransform& transform) {
  std::vector<std::uint32_t> types;
  for (;;) {
    auto event = transform.next_event();
    EXPECT_TRUE(event);
    if (!event || !event->has_value()) return types;
    types.push_back((*event)->type);
  }
}

TEST(ScriptedTransform, StreamsInputsToOutputsAndDrains) {
  ScriptedEncoderPlatform platform;
  FakeClock clock;
  ScriptedEncoder scripted;
  scripted.name = "NVIDIA HEVC Encoder";
  // Taken before scripted is copied into the platform; the checks below read the inputs recorded
  // through it.
  auto log = scripted.log;
  platform.encoders = {scripted};
  auto encoder = create_hevc_mft(platform, clock, 64, 48, 30, 800'000, EncoderGpu::Auto);
  ASSERT_TRUE(encoder) << encoder.error_text();
  EncoderTransform& transform = *encoder->transform;

  ASSERT_TRUE(transform.send_message(TransformMessage::BeginStreaming));
  ASSERT_TRUE(transform.send_message(TransformMessage::StartOfStream));
  // The first event after streaming starts is a request for input, and nothing else.
  EXPECT_EQ(drain_events(transform), std::vector<std::uint32_t>{kEventNeedInput});

  for (int i = 0; i < 2; ++i) {
    if (i == 1) {
      // Forcing a key frame before the second input marks that input, which log->inputs[1]
      // confirms below.
      ASSERT_TRUE(encoder->codec_api->set_value(CodecProperty::ForceKeyFrame, 1));
    }
    auto sample = transform.create_input_sample(64, 48);
    ASSERT_TRUE(sample);
    (*sample)->data()[0] = static_cast<std::uint8_t>(7 + i);
    ASSERT_TRUE((*sample)->finish(i * 333'333, 333'333));
    ASSERT_TRUE(transform.process_input(std::move(*sample)));
    EXPECT_EQ(drain_events(transform),
              (std::vector<std::uint32_t>{kEventHaveOutput, kEventNeedInput}));
    OutputResult output = transform.process_output(encoder->output_buffer_size);
    ASSERT_EQ(output.kind, OutputResult::Kind::Sample);
    EXPECT_EQ(output.sample.sample_time, i * 333'333);
    EXPECT_TRUE(output.sample.key_frame);  // the first output, then the forced one
    EXPECT_EQ(output.sample.bytes, scripted_hevc_sample(true));
  }
  ASSERT_EQ(log->inputs.size(), 2u);
  EXPECT_FALSE(log->inputs[0].key_frame_forced);
  EXPECT_TRUE(log->inputs[1].key_frame_forced);
  // A 64×48 NV12 picture is 3072 luma bytes plus 1536 chroma bytes, 4608 in all.
  EXPECT_EQ(log->inputs[1].nv12.size(), 64u * 48 * 3 / 2);
  EXPECT_EQ(log->inputs[1].nv12[0], 8);

  ASSERT_TRUE(transform.send_message(TransformMessage::Drain));
  // After a drain only DrainComplete is reported, and a later output call yields no sample.
  EXPECT_EQ(drain_events(transform), std::vector<std::uint32_t>{kEventDrainComplete});
  EXPECT_EQ(transform.process_output(0).kind, OutputResult::Kind::NoSample);
}

TEST(ScriptedTransform, ScriptedEventsOutputsAndFailuresComeFirst) {
  ScriptedEncoderPlatform platform;
  FakeClock clock;
  ScriptedEncoder scripted;
  scripted.name = "NVIDIA HEVC Encoder";
  TransformEvent broken;
  broken.failure = SystemError{0x8000FFFF, "Catastrophic failure"};
  // Scripted events and outputs are handed out before any that inputs would produce, and a failure
  // keyed by method name makes that call fail.
  scripted.scripted_events.push_back(std::optional<TransformEvent>(broken));
  OutputResult changed;
  changed.kind = OutputResult::Kind::StreamChanged;
  scripted.scripted_outputs.push_back(changed);
  scripted.failures["ProcessInput"] = SystemError{0xC00D36B5, "Not accepting"};
  platform.encoders = {scripted};
  auto encoder = create_hevc_mft(platform, clock, 64, 48, 30, 800'000, EncoderGpu::Auto);
  ASSERT_TRUE(encoder);
  EncoderTransform& transform = *encoder->transform;

  auto event = transform.next_event();
  ASSERT_TRUE(event && event->has_value());
  EXPECT_EQ((*event)->failure->code, 0x8000FFFFu);
  // The scripted StreamChanged comes out even though no input has been sent.
  EXPECT_EQ(transform.process_output(0).kind, OutputResult::Kind::StreamChanged);
  auto sample = transform.create_input_sample(64, 48);
  ASSERT_TRUE(sample);
  auto refused = transform.process_input(std::move(*sample));
  ASSERT_FALSE(refused);
  // The error text is the message followed by its code in hex, in parentheses.
  EXPECT_EQ(system_error_text(refused.error()), "Not accepting (0xC00D36B5)");
}

}  // namespace
}  // namespace vantorine
