// The Linux encoder transform with the real libx265, driven the way the encoder thread drives
// any asynchronous transform, and its output checked with libavcodec's HEVC decoder.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "hevc_engine/create_hevc_mft.h"
#include "hevc_engine/hardware_probe.h"
#include "native/system_services.h"
#include "platform/encoder_transform.h"

namespace vantorine {
namespace {

using platform::OutputResult;
using platform::OutputSample;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;
constexpr std::uint32_t kFps = 30;
constexpr std::int64_t kDuration = 10'000'000 / kFps;
constexpr int kFrames = 60;
// Forced away from the one-second spacing, so that a forced key frame is told from a natural one.
const std::set<int> kForcedKeyFrames = {0, 17, 40};

std::vector<int> nal_types(const std::vector<std::uint8_t>& bytes) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      types.push_back((bytes[i + 3] >> 1) & 0x3F);
      i += 2;
    }
  }
  return types;
}

bool contains_type(const std::vector<int>& types, int type) {
  for (int t : types) {
    if (t == type) return true;
  }
  return false;
}

bool is_key_picture(const std::vector<int>& types) {
  return contains_type(types, 19) || contains_type(types, 20) || contains_type(types, 21);
}

// Luma moves with the frame index; chroma is a flat colour whose U and V differ widely, so a
// swapped or misaligned chroma split would show in the decoded picture.
constexpr std::uint8_t kU = 90;
constexpr std::uint8_t kV = 200;

void fill_picture(platform::InputSample& sample, int index) {
  const std::uint32_t pitch = sample.pitch();
  std::uint8_t* rows = sample.data();
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      rows[y * pitch + x] = static_cast<std::uint8_t>(16 + (x + y + 4 * index) % 200);
    }
  }
  for (std::uint32_t y = 0; y < kHeight / 2; ++y) {
    std::uint8_t* uv = rows + (kHeight + y) * pitch;
    for (std::uint32_t x = 0; x < kWidth / 2; ++x) {
      uv[2 * x] = kU;
      uv[2 * x + 1] = kV;
    }
  }
}

class Libx265Adapter : public ::testing::Test {
 protected:
  // The libx265 transform configured at 320x240@30 through the common search.
  void SetUp() override {
    auto encoder = create_hevc_mft(platform::system_encoder_platform(), platform::system_clock(),
                                   kWidth, kHeight, kFps, 400'000, EncoderGpu::Auto);
    ASSERT_TRUE(encoder) << encoder.error_text();
    encoder_.emplace(std::move(*encoder));
    if (encoder_->hardware) GTEST_SKIP() << "a hardware encoder was chosen: " << encoder_->name;
    ASSERT_NE(encoder_->name.find("libx265"), std::string::npos);
    ASSERT_TRUE(encoder_->provides_samples);
    ASSERT_NE(encoder_->codec_api, nullptr);
  }

  void take_output() {
    OutputResult result = encoder_->transform->process_output(encoder_->output_buffer_size);
    ASSERT_EQ(result.kind, OutputResult::Kind::Sample);
    outputs_.push_back(std::move(result.sample));
  }

  // Runs the event loop until `done` or the event queue runs dry.
  void pump(int& sent, bool& drained) {
    for (;;) {
      auto event = encoder_->transform->next_event();
      ASSERT_TRUE(event) << platform::system_error_text(event.error());
      if (!event->has_value()) return;
      const platform::TransformEvent& e = **event;
      ASSERT_FALSE(e.failure.has_value());
      if (e.type == platform::kEventNeedInput && sent < kFrames) {
        if (kForcedKeyFrames.count(sent)) {
          ASSERT_TRUE(encoder_->codec_api->set_value(platform::CodecProperty::ForceKeyFrame, 1));
        }
        auto sample = encoder_->transform->create_input_sample(kWidth, kHeight);
        ASSERT_TRUE(sample) << platform::step_failure_text(sample.error());
        ASSERT_GE((*sample)->pitch(), kWidth);
        fill_picture(**sample, sent);
        ASSERT_TRUE((*sample)->finish(sent * kDuration, kDuration));
        ASSERT_TRUE(encoder_->transform->process_input(std::move(*sample)));
        ++sent;
      } else if (e.type == platform::kEventHaveOutput) {
        take_output();
      } else if (e.type == platform::kEventDrainComplete) {
        drained = true;
      }
    }
  }

  std::optional<MftEncoder> encoder_;
  std::vector<OutputSample> outputs_;
};

TEST_F(Libx265Adapter, EncodesSixtyFramesInOrderWithForcedKeyFramesAndInBandParameterSets) {
  auto& transform = *encoder_->transform;
  // Declaring the same output type again, as after a stream change, keeps the open encoder.
  ASSERT_TRUE(transform.set_output_type(*encoder_->output_type));
  ASSERT_TRUE(transform.send_message(platform::TransformMessage::BeginStreaming));
  ASSERT_TRUE(transform.send_message(platform::TransformMessage::StartOfStream));
  int sent = 0;
  bool drained = false;
  while (sent < kFrames) {
    const int before = sent;
    pump(sent, drained);
    ASSERT_GT(sent, before) << "the transform stopped asking for input";
  }
  ASSERT_TRUE(transform.send_message(platform::TransformMessage::Drain));
  pump(sent, drained);
  ASSERT_TRUE(drained);
  ASSERT_TRUE(transform.send_message(platform::TransformMessage::EndOfStream));

  ASSERT_EQ(outputs_.size(), static_cast<std::size_t>(kFrames));
  std::vector<int> key_indices;
  for (int i = 0; i < kFrames; ++i) {
    const OutputSample& sample = outputs_[i];
    EXPECT_EQ(sample.sample_time, i * kDuration) << "output " << i;
    // The encoder thread refuses reordered output; a low-latency stream has none.
    if (sample.decode_time) {
      EXPECT_EQ(*sample.decode_time, sample.sample_time);
    }
    const std::vector<int> types = nal_types(sample.bytes);
    ASSERT_FALSE(types.empty());
    const bool key = is_key_picture(types);
    EXPECT_EQ(key, sample.key_frame) << "output " << i;
    if (key) {
      key_indices.push_back(i);
      // Parameter sets in band with every key frame.
      EXPECT_TRUE(contains_type(types, 32) && contains_type(types, 33) && contains_type(types, 34))
          << "key output " << i;
    }
  }
  for (int forced : kForcedKeyFrames) {
    EXPECT_TRUE(is_key_picture(nal_types(outputs_[forced].bytes))) << "forced " << forced;
  }
  // Never more than one second of frames between key frames.
  for (std::size_t k = 1; k < key_indices.size(); ++k) {
    EXPECT_LE(key_indices[k] - key_indices[k - 1], static_cast<int>(kFps));
  }
  EXPECT_LE(kFrames - 1 - key_indices.back(), static_cast<int>(kFps));
}

// Each picture's sample comes out of the call that takes the picture (no lookahead, no frame
// threads, nothing held for the next picture): its output is ready before the next is sent.
TEST_F(Libx265Adapter, EachPictureIsHandedOutBeforeTheNextIsSent) {
  auto& transform = *encoder_->transform;
  ASSERT_TRUE(transform.send_message(platform::TransformMessage::BeginStreaming));
  ASSERT_TRUE(transform.send_message(platform::TransformMessage::StartOfStream));
  auto next_type = [&]() -> std::uint32_t {
    auto event = transform.next_event();
    if (!event || !event->has_value()) return 0;
    return (*event)->type;
  };
  for (int picture = 0; picture < 5; ++picture) {
    ASSERT_EQ(next_type(), platform::kEventNeedInput) << picture;
    auto sample = transform.create_input_sample(kWidth, kHeight);
    ASSERT_TRUE(sample);
    fill_picture(**sample, picture);
    ASSERT_TRUE((*sample)->finish(picture * kDuration, kDuration));
    ASSERT_TRUE(transform.process_input(std::move(*sample)));
    ASSERT_EQ(next_type(), platform::kEventHaveOutput) << picture;
    take_output();
    EXPECT_EQ(outputs_.back().sample_time, picture * kDuration);
  }
  EXPECT_EQ(outputs_.size(), 5u);
}

struct DecoderFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

TEST_F(Libx265Adapter, OutputDecodesToTheInputPictureWithBt709LimitedRange) {
  auto& transform = *encoder_->transform;
  ASSERT_TRUE(transform.send_message(platform::TransformMessage::StartOfStream));
  int sent = 0;
  bool drained = false;
  while (sent < 3) pump(sent, drained);
  ASSERT_TRUE(transform.send_message(platform::TransformMessage::Drain));
  pump(sent, drained);
  ASSERT_FALSE(outputs_.empty());

  std::unique_ptr<AVCodecContext, DecoderFree> decoder(
      avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_HEVC)));
  ASSERT_TRUE(decoder);
  ASSERT_EQ(avcodec_open2(decoder.get(), decoder->codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  packet->data = outputs_[0].bytes.data();
  packet->size = static_cast<int>(outputs_[0].bytes.size());
  ASSERT_EQ(avcodec_send_packet(decoder.get(), packet), 0);
  ASSERT_EQ(avcodec_send_packet(decoder.get(), nullptr), 0);
  ASSERT_EQ(avcodec_receive_frame(decoder.get(), frame), 0);

  EXPECT_EQ(frame->width, static_cast<int>(kWidth));
  EXPECT_EQ(frame->height, static_cast<int>(kHeight));
  EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(frame->color_range, AVCOL_RANGE_MPEG);
  EXPECT_EQ(frame->colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(frame->color_primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(frame->color_trc, AVCOL_TRC_BT709);
  EXPECT_EQ(decoder->profile, FF_PROFILE_HEVC_MAIN);
  double luma_error = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const int expected = static_cast<int>(16 + (x + y) % 200);
      luma_error += std::abs(frame->data[0][y * frame->linesize[0] + x] - expected);
    }
  }
  EXPECT_LT(luma_error / (kWidth * kHeight), 6.0);
  for (std::uint32_t y = 0; y < kHeight / 2; ++y) {
    for (std::uint32_t x = 0; x < kWidth / 2; ++x) {
      ASSERT_NEAR(frame->data[1][y * frame->linesize[1] + x], kU, 3) << x << "," << y;
      ASSERT_NEAR(frame->data[2][y * frame->linesize[2] + x], kV, 3) << x << "," << y;
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
}

TEST(HardwareProbeOnThisMachine, AutoFindsAnEncoderAndStrictChoicesNameEveryFailure) {
  auto automatic = system_hardware_probe()(EncoderGpu::Auto);
  ASSERT_TRUE(automatic) << automatic.error_text();
  EXPECT_FALSE(automatic->empty());
  // A strict choice never falls back to the software stand-in.
  for (EncoderGpu strict : {EncoderGpu::Nvidia, EncoderGpu::Intel}) {
    auto result = system_hardware_probe()(strict);
    if (!result) {
      EXPECT_EQ(result.error_text().rfind("所有硬件 HEVC MFT 初始化失败: ", 0), 0u);
      EXPECT_EQ(result.error_text().find("libx265"), std::string::npos);
    } else {
      EXPECT_EQ(result->find("libx265"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vantorine
