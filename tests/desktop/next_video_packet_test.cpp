// The "video_packet" body on a capture record with a scripted capture session and scripted
// encoders: empty replies, media errors, the 5-second restart throttle, the restart reason and
// the restart size taken from the latest frame.

#include "desktop/next_video_packet.h"

#include <gtest/gtest.h>

#include <chrono>

#include "hevc_engine/encoder_harness.h"
#include "platform/doubles/fake_screen_capture.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using platform::SystemError;

PixelBuffer grey_pixels(std::uint32_t width, std::uint32_t height) {
  return std::make_shared<const PixelBytes>(
      std::vector<std::uint8_t>(std::size_t{width} * height * 4, 128));
}

class NextVideoPacket : public testing::EncoderHarness {
 protected:
  NextVideoPacket() {
    desktop.clock = &clock;
    desktop.threads = &threads;
    desktop.screen = screen;
    {
      auto record = capture.lock();
      record->streaming = true;
      record->capture_format = "hevc-fmp4";
      record->jpeg_width = 1920;
      record->fps = 30;
      EXPECT_TRUE(ensure_capture_session(*record, true, desktop).ok());
      // The size found at the capture start; the screen has since become 64 x 64.
      record->capture_width = 1920;
      record->capture_height = 1080;
      record->frame_source = std::make_shared<FrameSource>(
          record->frame_demand, record->latest_frame, record->pipeline_status, 1920, false, clock);
    }
    set_latest(64, 64);
  }

  ~NextVideoPacket() override {
    if (auto record = capture.lock()) {
      record->encoder.reset();
      record->frame_source.reset();
    }
  }

  void set_latest(std::uint32_t width, std::uint32_t height) {
    auto record = capture.lock();
    auto latest = record->latest_frame->lock();
    latest->bgra = grey_pixels(width, height);
    latest->width = width;
    latest->height = height;
  }

  // Starts the record's encoder as "begin"/"stream" would, at the given size.
  void start_in_record(std::uint32_t width, std::uint32_t height) {
    encoders.script_encoders({plan});
    auto record = capture.lock();
    auto handle = start_hevc_encoder(width, height, 30, record->frame_source, EncoderGpu::Auto,
                                     EncoderStartReason::StreamBegin, services());
    ASSERT_TRUE(handle) << handle.error_text();
    watched.push_back(handle->output());
    record->encoder = std::make_shared<EncoderHandle>(std::move(*handle));
  }

  Result<std::vector<std::uint8_t>> pull() {
    encoders.script_encoders({plan});
    return next_video_packet(capture, desktop, services());
  }

  EncoderOutput record_encoder() {
    auto record = capture.lock();
    EXPECT_TRUE(record->encoder);
    return record->encoder ? snapshot(*record->encoder) : EncoderOutput{};
  }

  bool encoder_failed() { return record_encoder().stored_error.has_value(); }

  // Whether an encoder has pulled a frame from the snapshot since `forget_pulls`.
  bool pulled() {
    auto record = capture.lock();
    auto demand = record->frame_demand->lock();
    return demand->last_pull.has_value();
  }
  void forget_pulls() {
    auto record = capture.lock();
    record->frame_demand->lock()->last_pull.reset();
  }

  std::optional<std::string> media_error() { return capture.lock()->media_error; }

  std::shared_ptr<platform::FakeScreenCapture> screen =
      std::make_shared<platform::FakeScreenCapture>();
  DesktopServices desktop;
  Guarded<CaptureRecord> capture;
};

TEST_F(NextVideoPacket, NothingWhileNotStreamingHevcOrWithoutEncoder) {
  capture.lock()->capture_format = "jpeg";
  auto reply = pull();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->empty());
  capture.lock()->capture_format = "hevc-fmp4";
  capture.lock()->streaming = false;
  EXPECT_TRUE(pull()->empty());
  capture.lock()->streaming = true;
  EXPECT_TRUE(pull()->empty());
  EXPECT_FALSE(media_error());
  EXPECT_FALSE(encoder_media_epoch(capture));
}

TEST_F(NextVideoPacket, ErrorsRestartAtMostEveryFiveSeconds) {
  plan.failures = {{"ProcessInput", SystemError{0x80004005, "Unspecified error"}}};
  const std::string error =
      "HEVC 编码失败: ProcessInput [0x80004005]: Unspecified error (0x80004005)";
  start_in_record(64, 64);
  ASSERT_TRUE(eventually([&] { return encoder_failed(); }));
  const std::uint64_t first = record_encoder().encoder_instance;

  // The first error restarts at once; the new encoder runs, so the media error is cleared.
  EXPECT_TRUE(pull()->empty());
  EXPECT_FALSE(media_error());
  EXPECT_EQ(capture.lock()->encoder_restarted_at, clock.now());
  EXPECT_GT(record_encoder().encoder_instance, first);
  EXPECT_EQ(record_encoder().encoder_start_reason, EncoderStartReason::RestartEncoderError);
  watched.push_back(capture.lock()->encoder->output());

  // The restarted encoder fails as well; 3 s later only the media error changes.
  ASSERT_TRUE(eventually([&] { return encoder_failed(); }));
  const std::uint64_t second = record_encoder().encoder_instance;
  clock.advance(3s);
  EXPECT_TRUE(pull()->empty());
  EXPECT_EQ(media_error(), error);
  EXPECT_EQ(record_encoder().encoder_instance, second);
  clock.advance(1999ms);
  EXPECT_TRUE(pull()->empty());
  EXPECT_EQ(record_encoder().encoder_instance, second);

  // Five whole seconds after the restart: restarted again.
  clock.advance(1ms);
  EXPECT_TRUE(pull()->empty());
  EXPECT_GT(record_encoder().encoder_instance, second);
  watched.push_back(capture.lock()->encoder->output());
}

TEST_F(NextVideoPacket, RestartTakesItsSizeFromTheLatestFrame) {
  // The encoder was started for the old screen size; its first frame ends it.
  start_in_record(128, 128);
  ASSERT_TRUE(eventually([&] { return encoder_failed(); }));
  forget_pulls();
  EXPECT_TRUE(pull()->empty());
  EXPECT_EQ(record_encoder().encoder_start_reason, EncoderStartReason::RestartCaptureSize);
  watched.push_back(capture.lock()->encoder->output());

  // The restarted encoder (64 x 64, not the 1920 x 1080 of the capture start) delivers.
  ASSERT_TRUE(eventually([&] { return pulled(); }));
  clock.advance(kFrame30);
  std::vector<std::uint8_t> packet;
  ASSERT_TRUE(eventually([&] {
    auto reply = pull();
    if (!reply) return true;
    packet = std::move(*reply);
    return !packet.empty();
  }));
  ASSERT_FALSE(packet.empty());
  EXPECT_FALSE(media_error());
  EXPECT_FALSE(record_encoder().stored_error);
  const std::optional<std::uint64_t> epoch = capture.lock()->encoder->last_epoch;
  EXPECT_TRUE(epoch.has_value());
  EXPECT_EQ(encoder_media_epoch(capture), epoch);
}

TEST_F(NextVideoPacket, NoRestartWithoutFrameSourceAndAFailedRestart) {
  plan.failures = {{"ProcessInput", SystemError{0x80004005, "Unspecified error"}}};
  start_in_record(64, 64);
  ASSERT_TRUE(eventually([&] { return encoder_failed(); }));
  const auto frame_source = std::move(capture.lock()->frame_source);
  const EncoderHandle* before = capture.lock()->encoder.get();
  EXPECT_TRUE(pull()->empty());
  EXPECT_EQ(capture.lock()->encoder.get(), before);
  ASSERT_TRUE(media_error());

  // A refused restart leaves no encoder and says why.
  clock.advance(5s);
  capture.lock()->frame_source = frame_source;
  capture.lock()->fps = 61;
  EXPECT_TRUE(pull()->empty());
  EXPECT_FALSE(capture.lock()->encoder);
  EXPECT_EQ(media_error(),
            "HEVC 编码失败: ProcessInput [0x80004005]: Unspecified error (0x80004005); MFT "
            "restart failed: HEVC 编码尺寸或帧率无效");
}

TEST_F(NextVideoPacket, UnusableCaptureLock) {
  capture.poison();
  auto reply = pull();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error_text(), "屏幕采集状态锁不可用");
  EXPECT_FALSE(encoder_media_epoch(capture));
}

TEST(EncoderRestartSize, WidthCapAndEvenSizesOfTheLatestFrame) {
  struct Case {
    std::uint32_t jpeg_width, width, height, want_width, want_height;
  };
  const Case cases[] = {
      {1280, 2560, 1440, 1280, 720},
      {1920, 1366, 768, 1366, 768},
      {1280, 1366, 768, 1280, 718},
      {640, 641, 3, 640, 2},
  };
  for (const Case& c : cases) {
    CaptureRecord record;
    record.jpeg_width = c.jpeg_width;
    record.capture_width = 4000;
    record.capture_height = 3000;
    {
      auto latest = record.latest_frame->lock();
      latest->bgra = grey_pixels(1, 1);
      latest->width = c.width;
      latest->height = c.height;
    }
    const EvenSize size = encoder_restart_size(record);
    EXPECT_EQ(size.width, c.want_width) << c.width << "x" << c.height;
    EXPECT_EQ(size.height, c.want_height) << c.width << "x" << c.height;
  }
  // No frame held: the size found at the capture start.
  CaptureRecord record;
  record.jpeg_width = 1280;
  record.capture_width = 2560;
  record.capture_height = 1440;
  EXPECT_EQ(encoder_restart_size(record).width, 1280u);
  EXPECT_EQ(encoder_restart_size(record).height, 720u);
}

}  // namespace
}  // namespace vantorine
