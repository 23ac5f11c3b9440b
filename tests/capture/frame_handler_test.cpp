/*
 * Feeds fake captured frames straight to FrameHandler and checks what it publishes into the shared
 * latest-frame slot and the pipeline status. The fixture builds the handler over three guarded
 * shared objects: the latest frame the handler writes, the demand that pull() stamps with the time
 * and whether the encoder asked, and the status where errors and the chosen pipeline are recorded.
 * Frames are taken only after a recent pull and no sooner than the pacing gap allows; on the
 * graphics-card path an encoder pull gets NV12 at the target size, and a card failure falls back
 * to the processor path for good.
 */
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "capture/frame_handler.h"
#include "platform/doubles/fake_clock.h"
#include "platform/doubles/fake_screen_capture.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;
using platform::FakeFrame;
using platform::StepError;

struct HandlerFixture {
  platform::FakeClock clock;
  SharedLatestFrame latest = std::make_shared<Guarded<LatestFrame>>();
  SharedFrameDemand demand = std::make_shared<Guarded<FrameDemand>>();
  SharedPipelineStatus status = std::make_shared<Guarded<CapturePipelineStatus>>();
  std::unique_ptr<FrameHandler> handler;

  // Defaults are the processor path and a 1280x720 target; with gpu the status is marked as
  // requesting the card path before the handler is built, so it reads GpuReadback from the start.
  explicit HandlerFixture(bool gpu = false, std::uint32_t target_width = 1280,
                          std::uint32_t target_height = 720) {
    if (gpu) {
      auto s = status->lock();
      s->requested_gpu = true;
      s->pipeline = CapturePipeline::GpuReadback;
    }
    // 33 ms is the frame interval; the handler paces to it less 2 ms, so accepted frames are at
    // least 31 ms apart.
    FrameHandlerConfig config{33ms, latest, demand, status, target_width, target_height, gpu};
    handler = std::make_unique<FrameHandler>(config, clock);
  }
  // Stamps the demand with the current time; by_encoder marks the pull as the encoder's, which is
  // what selects NV12 on the card path.
  void pull(bool by_encoder = false) {
    auto d = demand->lock();
    d->last_pull = clock.now();
    d->pulled = by_encoder;
  }
  LatestFrame frame() { return *latest->lock(); }
  CapturePipelineStatus pipeline() { return *status->lock(); }
};

TEST(FrameHandler, ConvertsOnlyWhileSomebodyPulledWithinThreeSeconds) {
  HandlerFixture f;
  FakeFrame frame(64, 32);
  frame.fill(1, 2, 3);
  f.handler->handle_captured_frame(frame);
  // No pull has happened yet, so the frame is neither read back nor stored.
  EXPECT_EQ(frame.readbacks, 0);
  EXPECT_FALSE(f.frame().held());

  f.pull();
  // 2999 ms after the pull the demand is still fresh, so this frame is read back and published.
  f.clock.advance(2999ms);
  f.handler->handle_captured_frame(frame);
  EXPECT_EQ(frame.readbacks, 1);
  const PixelBuffer first = f.frame().bgra;
  ASSERT_TRUE(has_pixels(first));

  f.clock.advance(1ms);  // three whole seconds since the pull
  f.handler->handle_captured_frame(frame);
  EXPECT_EQ(frame.readbacks, 1);
  EXPECT_EQ(f.frame().bgra, first);  // the last picture stays
}

TEST(FrameHandler, PacesFramesToTheRateLessTwoMilliseconds) {
  HandlerFixture f;
  FakeFrame frame(16, 16);
  f.pull();
  f.handler->handle_captured_frame(frame);
  ASSERT_EQ(frame.readbacks, 1);
  // 30 ms after the accepted frame is under the 31 ms gap, so this one is skipped without a
  // readback.
  f.clock.advance(30ms);
  f.handler->handle_captured_frame(frame);
  EXPECT_EQ(frame.readbacks, 1);
  f.clock.advance(1ms);  // 31 ms after the accepted one
  f.handler->handle_captured_frame(frame);
  EXPECT_EQ(frame.readbacks, 2);
}

TEST(FrameHandler, StoresAPackedCopyWithTheCaptureTime) {
  HandlerFixture f;
  FakeFrame frame(3, 2, 16);  // 12 bytes of pixels and 4 of padding per row
  for (std::size_t i = 0; i < frame.pixels().size(); ++i) {
    frame.pixels()[i] = static_cast<std::uint8_t>(i);
  }
  f.clock.set_unix_millis(1'765'000'000'123);
  f.pull();
  f.handler->handle_captured_frame(frame);
  const LatestFrame latest = f.frame();
  // Rows of 16 bytes holding 12 bytes of three BGRA pixels are packed to 12 bytes each, 24 for two
  // rows, dropping the padding.
  ASSERT_EQ(latest.bgra->size(), 24u);
  for (std::size_t row = 0; row < 2; ++row) {
    for (std::size_t i = 0; i < 12; ++i) {
      // Packed byte row*12+i comes from source byte row*16+i.
      EXPECT_EQ((*latest.bgra)[row * 12 + i], frame.pixels()[row * 16 + i]);
    }
  }
  EXPECT_EQ(latest.width, 3u);
  EXPECT_EQ(latest.height, 2u);
  EXPECT_EQ(latest.captured_unix_ms, 1'765'000'000'123);
  // The processor path leaves the NV12 slot empty.
  EXPECT_FALSE(latest.nv12);
}

// A frame that only confirms an unchanged screen reads nothing and keeps the picture, whose time
// moves on; it is not paced as a frame, so a change right after it is taken at once.
TEST(FrameHandler, AnUnchangedScreenMovesThePictureTimeOnWithoutReading) {
  HandlerFixture f;
  FakeFrame frame(4, 2);
  frame.fill(9, 9, 9);
  f.clock.set_unix_millis(1'765'000'000'000);
  f.pull();
  f.handler->handle_captured_frame(frame);
  const PixelBuffer picture = f.frame().bgra;

  FakeFrame still(4, 2);
  still.still = true;
  f.clock.advance(std::chrono::milliseconds(40));
  // Forty ms later the unchanged frame only moves the stored capture time from ...000 to ...040.
  f.handler->handle_captured_frame(still);
  EXPECT_EQ(still.readbacks, 0);
  EXPECT_EQ(f.frame().bgra, picture);
  EXPECT_EQ(f.frame().captured_unix_ms, 1'765'000'000'040);

  f.clock.advance(std::chrono::milliseconds(40));
  f.handler->handle_captured_frame(still);
  FakeFrame changed(4, 2);
  changed.fill(200, 9, 9);
  // The change arrives at the same clock instant as the second still frame, 80 ms after the last
  // read, and is stamped with that time.
  f.handler->handle_captured_frame(changed);
  EXPECT_EQ(changed.readbacks, 1);
  EXPECT_NE(f.frame().bgra, picture);
  EXPECT_EQ(f.frame().captured_unix_ms, 1'765'000'000'080);

  // Before any picture there is nothing to move on.
  HandlerFixture empty;
  empty.pull();
  // With nothing published yet, the still frame leaves the capture time at zero.
  empty.handler->handle_captured_frame(still);
  EXPECT_EQ(empty.frame().captured_unix_ms, 0);
}

TEST(FrameHandler, APictureAReaderHoldsIsNeverOverwritten) {
  HandlerFixture f;
  FakeFrame frame(16, 8);
  frame.fill(1, 1, 1, 1);
  f.pull();
  f.handler->handle_captured_frame(frame);
  const PixelBuffer held = f.frame().bgra;
  std::vector<const PixelBytes*> seen;
  for (std::uint8_t shade = 2; shade < 12; ++shade) {
    frame.fill(shade, shade, shade);
    // Each round waits 40 ms, past the pacing gap, and pulls again so every shade is published.
    f.clock.advance(40ms);
    f.pull();
    f.handler->handle_captured_frame(frame);
    EXPECT_EQ((*f.frame().bgra)[0], shade);
    seen.push_back(f.frame().bgra.get());
  }
  // The first buffer is still referenced by held, so later frames went to other buffers and it
  // kept shade 1 in every byte.
  EXPECT_EQ((*held)[0], 1);
  EXPECT_EQ(std::count(held->begin(), held->end(), 1), static_cast<long>(held->size()));
  // Buffers nobody holds any more are used again instead of allocating per frame.
  EXPECT_EQ(seen[0], seen[2]);
}

TEST(FrameHandler, LentPixelsArePublishedWithoutACopy) {
  HandlerFixture f;
  FakeFrame frame(4, 2);
  // The frame lends its own shared pixel buffer instead of needing a readback copy.
  frame.lent = make_pixels(std::vector<std::uint8_t>(4 * 2 * 4, 7));
  f.pull();
  f.handler->handle_captured_frame(frame);
  // The published buffer is the very same shared pointer, not an equal copy.
  EXPECT_EQ(f.frame().bgra, frame.lent);
}

TEST(FrameHandler, ReadbackFailureIsCountedAndTheFrameDropped) {
  HandlerFixture f;
  FakeFrame frame(8, 8);
  frame.readback_error = platform::SystemError{0x80004005, "X server connection lost", ""};
  f.pull();
  f.handler->handle_captured_frame(frame);
  EXPECT_EQ(f.pipeline().capture_frame_errors, 1u);
  // The readback error's message follows a fixed lead in last_capture_error.
  EXPECT_EQ(f.pipeline().last_capture_error,
            "WGC/DXGI frame readback failed: X server connection lost");
  // Nothing is published for the failed frame.
  EXPECT_FALSE(f.frame().held());
}

TEST(FrameHandler, GraphicsCardPathStoresNv12AtTheTargetSize) {
  HandlerFixture f(true, 1280, 720);
  FakeFrame frame(1920, 1080);
  // An encoder pull on the card path asks for NV12.
  f.pull(true);
  f.handler->handle_captured_frame(frame);
  const LatestFrame latest = f.frame();
  ASSERT_TRUE(latest.nv12);
  // NV12 at 1280x720 takes 1280*720 bytes of luma plus half that for interleaved chroma, 1,382,400
  // in all.
  EXPECT_EQ(latest.nv12->size(), 1'382'400u);
  EXPECT_EQ(latest.nv12_width, 1280u);
  EXPECT_EQ(latest.nv12_height, 720u);
  // The frame's own 1920x1080 size is still recorded beside the converted size.
  EXPECT_EQ(latest.width, 1920u);
  EXPECT_EQ(latest.height, 1080u);
  EXPECT_FALSE(latest.bgra);
  // No processor readback happens on the NV12 path.
  EXPECT_EQ(frame.readbacks, 0);
  EXPECT_EQ(f.pipeline().pipeline, CapturePipeline::GpuReadback);
}

TEST(FrameHandler, JpegReadersKeepTheProcessorPathWithoutAConverter) {
  HandlerFixture f(true);
  FakeFrame frame(64, 64);
  // A pull not from the encoder keeps BGRA even with the card requested, no converter is built,
  // and the pipeline status is left unchanged.
  f.pull(false);
  f.handler->handle_captured_frame(frame);
  EXPECT_EQ(frame.converters_made, 0);
  EXPECT_TRUE(has_pixels(f.frame().bgra));
  EXPECT_EQ(f.pipeline().pipeline, CapturePipeline::GpuReadback);
}

TEST(FrameHandler, GraphicsCardFailureFallsBackForGoodWithTheSameFrame) {
  struct Case {
    const char* name;
    std::optional<StepError> init;
    std::optional<StepError> conversion;
    std::string text;
  };
  // Each case fails either building the converter or one conversion step; the text joins the step,
  // the code in brackets and the message, or gives the detail alone when the code is zero and a
  // detail is set.
  const Case cases[] = {
      {"linux", StepError{"cast video device", 0x80004002, "No such interface supported", {}},
       std::nullopt,
       "GPU NV12 converter init: cast video device [0x80004002]: No such interface supported"},
      {"blt", std::nullopt, StepError{"VideoProcessorBlt", 0x887A0005, "device removed", {}},
       "GPU NV12 conversion: VideoProcessorBlt [0x887A0005]: device removed"},
      {"null view", std::nullopt, StepError{"Create input view", 0, "", "input view null"},
       "GPU NV12 conversion: input view null"},
      {"map", std::nullopt, StepError{"Map NV12 staging", 0x80070057, "bad", {}},
       "GPU NV12 conversion: Map NV12 staging [0x80070057]: bad"},
  };
  for (const Case& c : cases) {
    HandlerFixture f(true);
    FakeFrame frame(640, 360);
    frame.converter_init_error = c.init;
    frame.conversion_error = c.conversion;
    f.pull(true);
    // The same frame is then converted on the processor, so this pull still gets a picture.
    f.handler->handle_captured_frame(frame);
    EXPECT_EQ(f.pipeline().pipeline, CapturePipeline::CpuFallback) << c.name;
    EXPECT_EQ(f.pipeline().gpu_fallback_count, 1u) << c.name;
    EXPECT_EQ(f.pipeline().last_gpu_error, c.text) << c.name;
    EXPECT_TRUE(has_pixels(f.frame().bgra)) << c.name;
    // Later frames stay on the processor path without trying the card again.
    frame.converter_init_error.reset();
    frame.conversion_error.reset();
    f.clock.advance(40ms);
    f.pull(true);
    f.handler->handle_captured_frame(frame);
    EXPECT_EQ(f.pipeline().gpu_fallback_count, 1u) << c.name;
    // Two readbacks: the failed frame's fallback and this one, with no card attempt in between.
    EXPECT_EQ(frame.readbacks, 2) << c.name;
    EXPECT_FALSE(f.frame().nv12) << c.name;
  }
}

TEST(FrameHandler, UnusableSharedLocksOnlyDropTheFrame) {
  HandlerFixture f;
  FakeFrame frame(8, 8);
  f.pull();
  // Poisoning the status lock still lets the frame through to the latest slot.
  f.status->poison();
  f.handler->handle_captured_frame(frame);
  EXPECT_TRUE(has_pixels(f.frame().bgra));
  // A poisoned demand lock counts as no demand, so a second later, well past the pacing gap, the
  // frame is dropped with no readback.
  f.demand->poison();
  f.clock.advance(1s);
  f.handler->handle_captured_frame(frame);
  EXPECT_EQ(frame.readbacks, 1);
}

}  // namespace
}  // namespace vantorine::testing
