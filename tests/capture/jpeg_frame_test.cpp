/*
 * Checks the JPEG side of capture: frames delivered by the fake screen and turned into JPEG
 * replies to frame requests, the encoder's sizes, subsampling, comment stamp and colour, the cache
 * that skips encoding an unchanged picture, nearest-neighbour scaling, and the FrameSource
 * snapshots the encoder takes. read_sof parses the returned bytes' frame header so sizes and
 * sampling factors can be checked without decoding. JpegFixture sets a 1366x768 fake screen and
 * drives begin, a waking pull and one delivery in that order; SnapshotFixture builds FrameSource
 * directly over shared latest-frame, demand and status objects.
 */
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "capture/capture_session.h"
#include "capture/frame_source.h"
#include "capture/jpeg_encoder.h"
#include "capture/jpeg_frame.h"
#include "capture/scale_nearest.h"
#include "native/backend_fixture.h"

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;

// luma_h and luma_v hold the first component's sampling factors; baseline is true only for a SOF0
// header.
struct JpegInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int luma_h = 0, luma_v = 0;
  bool baseline = false;
};

// Walks the marker segments up to the frame header.
JpegInfo read_sof(const std::vector<std::uint8_t>& jpeg) {
  JpegInfo info;
  // Starts after the two-byte start-of-image marker; a segment's length counts its own two length
  // bytes but not the marker, so the next segment begins 2 + length further on.
  std::size_t at = 2;
  // Stops at the first byte that is not a marker prefix or when fewer than four bytes remain,
  // leaving a zeroed info.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = (jpeg[at + 2] << 8) | jpeg[at + 3];
    // Markers 0xC0 to 0xC2 are the baseline, extended and progressive frame headers; height
    // precedes width, and byte 11 is the first component's sampling byte with the horizontal
    // factor in the high nibble.
    if (marker >= 0xC0 && marker <= 0xC2) {
      info.baseline = marker == 0xC0;
      info.height = (jpeg[at + 5] << 8) | jpeg[at + 6];
      info.width = (jpeg[at + 7] << 8) | jpeg[at + 8];
      info.luma_h = jpeg[at + 11] >> 4;
      info.luma_v = jpeg[at + 11] & 0x0F;
      break;
    }
    at += 2 + length;
  }
  return info;
}

struct JpegFixture : BackendFixture {
  std::shared_ptr<NativeDesktopBackend> backend;
  explicit JpegFixture(std::uint32_t jpeg_width = 1920, std::uint8_t quality = 75) {
    // The screen size is set before make so the backend is built over a 1366x768 monitor.
    screen->width = 1366;
    screen->height = 768;
    backend = make("auto", jpeg_width, quality, 30);
  }
  Result<std::vector<std::uint8_t>> frame() {
    return backend->handle_desktop_request(R"({"type":"frame"})");
  }
  // begin, a first pull that wakes the handler, then one captured frame.
  void capture(platform::FakeFrame& picture) {
    ASSERT_EQ(reply_text(backend->handle_desktop_request(R"({"type":"begin"})")), R"({"ok":true})");
    // The first frame pull answers empty because no frame exists yet, but it records the demand
    // that lets the delivered frame be taken.
    ASSERT_EQ(reply_text(frame()), "");
    screen->deliver(picture);
  }
};

TEST(JpegFrame, NothingBeforeBeginOrBeforeTheFirstFrame) {
  JpegFixture f;
  const auto before = f.frame();
  ASSERT_TRUE(before.ok());
  EXPECT_TRUE(before.value().empty());
  // A frame pull before begin starts no session and answers with empty bytes.
  EXPECT_EQ(f.screen->starts, 0);
}

TEST(JpegFrame, PictureSizesFollowTheWidthCap) {
  struct Case {
    std::uint32_t cap, width, height, want_width, want_height;
  };
  // Unlike the evened capture size, the JPEG keeps odd heights: 1366x767 under a 1000 cap gives
  // 767*1000/1366 = 561.5, kept as 561.
  const Case cases[] = {{1280, 1920, 1080, 1280, 720},
                        {1920, 1366, 768, 1366, 768},
                        {1000, 1366, 768, 1000, 562},
                        {1000, 1366, 767, 1000, 561}};
  for (const Case& c : cases) {
    JpegFixture f(c.cap);
    platform::FakeFrame picture(c.width, c.height);
    picture.fill(10, 20, 30);
    f.capture(picture);
    const auto jpeg = f.frame();
    ASSERT_TRUE(jpeg.ok()) << jpeg.error_text();
    const JpegInfo info = read_sof(jpeg.value());
    EXPECT_EQ(info.width, c.want_width) << c.width << "x" << c.height;
    EXPECT_EQ(info.height, c.want_height) << c.width << "x" << c.height;
    EXPECT_TRUE(info.baseline);
  }
}

TEST(JpegFrame, SubsamplingSwitchesAtQualityNinety) {
  struct Case {
    std::uint8_t quality;
    int factor;
  };
  // Quality below 90 gives 2x2 luma sampling, halving chroma both ways; 90 and above gives 1x1,
  // with no subsampling.
  for (const Case c : {Case{89, 2}, Case{90, 1}, Case{30, 2}, Case{95, 1}}) {
    std::vector<std::uint8_t> pixels(64 * 48 * 4, 0x7F);
    const auto jpeg = encode_bgra_jpeg(pixels.data(), 64, 48, c.quality, 0);
    ASSERT_TRUE(jpeg.ok());
    const JpegInfo info = read_sof(jpeg.value());
    EXPECT_EQ(info.luma_h, c.factor) << int(c.quality);
    EXPECT_EQ(info.luma_v, c.factor) << int(c.quality);
  }
}

TEST(JpegFrame, CommentSegmentCarriesTheCaptureTime) {
  JpegFixture f;
  platform::FakeFrame picture(320, 200);
  // Written in hex so the eight stamp bytes below can be read off directly.
  f.clock.set_unix_millis(0x0000'0190'1234'5678);
  f.capture(picture);
  f.clock.advance(5s);  // the request comes later; the stamp stays the capture's
  const auto jpeg = f.frame();
  ASSERT_TRUE(jpeg.ok());
  // The reply opens with the start-of-image marker, then a comment segment of length 14: two
  // length bytes, a four-byte tag and the capture time as eight big-endian bytes.
  const std::vector<std::uint8_t> want = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x0E, 'C',  'R',  'V',
                                          'T',  0x00, 0x00, 0x01, 0x90, 0x12, 0x34, 0x56, 0x78};
  ASSERT_GE(jpeg.value().size(), want.size());
  EXPECT_EQ(std::vector<std::uint8_t>(jpeg.value().begin(), jpeg.value().begin() + 18), want);
  // The encoder's own header follows the segment untouched.
  EXPECT_EQ(jpeg.value()[18], 0xFF);
  EXPECT_EQ(jpeg.value()[19], 0xE0);
}

int g_jpeg_encodes = 0;
// Wraps the real encoder so the test can count how many times encoding ran.
Result<std::vector<std::uint8_t>> counted_jpeg(const std::uint8_t* bgra, std::uint32_t width,
                                               std::uint32_t height, std::uint8_t quality,
                                               std::uint64_t captured_unix_ms) {
  ++g_jpeg_encodes;
  return encode_bgra_jpeg(bgra, width, height, quality, captured_unix_ms);
}

// While the screen stays as it is, pulls answer with the picture already made; the next captured
// frame is encoded again.
TEST(JpegFrame, AnUnchangedFrameIsNotEncodedAgain) {
  JpegFixture f(1280);
  platform::FakeFrame grey(1366, 768);
  grey.fill(128, 128, 128);
  f.capture(grey);
  g_jpeg_encodes = 0;
  auto pull = [&] {
    auto desktop = f.backend->desktop().lock();
    // Locks the desktop and encodes its capture record through counted_jpeg instead of the default
    // encoder.
    return encode_jpeg_frame(desktop->capture, f.services(), counted_jpeg);
  };
  const auto first = pull();
  ASSERT_TRUE(first.ok());
  ASSERT_FALSE(first.value().empty());
  for (int i = 0; i < 3; ++i) {
    f.clock.advance(50ms);
    const auto again = pull();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), first.value());
  }
  // The dispatcher's own pulls take the same picture.
  EXPECT_EQ(f.frame().value(), first.value());
  // One encode served the first pull, three later pulls and the dispatcher's pull.
  EXPECT_EQ(g_jpeg_encodes, 1);

  // The capture thread says the screen is still the same: the picture goes again, stamped with
  // that later time, without encoding.
  f.clock.set_unix_millis(1'790'000'000'000);
  platform::FakeFrame still(1366, 768);
  still.still = true;
  f.screen->deliver(still);
  const auto restamped = pull();
  ASSERT_TRUE(restamped.ok());
  ASSERT_EQ(restamped.value().size(), first.value().size());
  const std::vector<std::uint8_t> stamp(restamped.value().begin() + 10,
                                        restamped.value().begin() + 18);
  // 1,790,000,000,000 ms as eight big-endian bytes is 0x000001A0C4506C00, sitting at bytes 10 to
  // 17 after the marker, length and tag.
  EXPECT_EQ(stamp, (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xA0, 0xC4, 0x50, 0x6C, 0x00}));
  // Everything after the comment segment is the first encoding, byte for byte.
  EXPECT_TRUE(std::equal(restamped.value().begin() + 18, restamped.value().end(),
                         first.value().begin() + 18));
  EXPECT_EQ(g_jpeg_encodes, 1);

  platform::FakeFrame white(1366, 768);
  white.fill(255, 255, 255);
  f.screen->deliver(white);
  const auto changed = pull();
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(changed.value(), first.value());
  EXPECT_EQ(pull().value(), changed.value());
  // A changed picture is encoded once and then served from the cache on the next pull.
  EXPECT_EQ(g_jpeg_encodes, 2);

  // A new frame with the same pixels is still a new capture (a new stamp): encoded again.
  f.clock.advance(50ms);
  f.clock.set_unix_millis(1'800'000'000'000);
  f.screen->deliver(white);
  const auto recaptured = pull();
  ASSERT_TRUE(recaptured.ok());
  EXPECT_NE(recaptured.value(), changed.value());
  EXPECT_EQ(g_jpeg_encodes, 3);
}

TEST(JpegFrame, DecodesBackToTheCapturedColour) {
  std::vector<std::uint8_t> pixels(96 * 64 * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 200;     // blue
    pixels[i + 1] = 40;  // green
    pixels[i + 2] = 90;  // red
  }
  // Quality 90 keeps full colour resolution, so a uniform colour decodes back within 3 per
  // channel.
  const auto jpeg = encode_bgra_jpeg(pixels.data(), 96, 64, 90, 1);
  ASSERT_TRUE(jpeg.ok());
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.value().data(), jpeg.value().size());
  ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
  // libjpeg-turbo's extended BGRA output puts the decoded bytes in the same order as the input.
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  std::vector<std::uint8_t> row(96 * 4);
  JSAMPROW rows[1] = {row.data()};
  jpeg_read_scanlines(&info, rows, 1);
  EXPECT_NEAR(row[0], 200, 3);
  EXPECT_NEAR(row[1], 40, 3);
  EXPECT_NEAR(row[2], 90, 3);
  // Aborts before destroying, since only one scanline of the image was read.
  jpeg_abort_decompress(&info);
  jpeg_destroy_decompress(&info);
}

TEST(JpegFrame, OversizedPictureIsRefused) {
  std::vector<std::uint8_t> none;
  // A bare capture record owned by no backend, filled in by hand.
  Guarded<CaptureRecord> capture;
  {
    auto record = capture.lock();
    record->streaming = true;
    record->jpeg_width = 3840;
    record->jpeg_quality = 75;
    auto latest = record->latest_frame->lock();
    latest->bgra = make_pixels(std::vector<std::uint8_t>(4, 0));
    latest->width = 1;
    // 70000 rows exceed the 65535 that a JPEG frame header's 16-bit size fields can hold.
    latest->height = 70000;
  }
  BackendFixture fixture;
  fixture.screen->width = 1;
  fixture.screen->height = 70000;
  const DesktopServices services = fixture.services();
  {
    // A running session so that the pull does not restart capture.
    auto record = capture.lock();
    ASSERT_TRUE(ensure_capture_session(*record, true, services).ok());
  }
  EXPECT_EQ(reply_text(encode_jpeg_frame(capture, services)), "error: 画面尺寸超出 JPEG 编码范围");
  {
    auto latest = capture.lock()->latest_frame->lock();
    // With a height that fits, the size check passes and the failure comes from the encoder, under
    // its own prefix.
    latest->height = 2;
  }
  EXPECT_EQ(reply_text(encode_jpeg_frame(capture, services)).rfind("error: JPEG 编码失败：", 0),
            0u);
}

TEST(ScaleNearest, PicksTheTopLeftSourcePixelOfEachCell) {
  // 4x2 source, pixel value = index.
  std::vector<std::uint8_t> source(4 * 2 * 4);
  // Each source pixel's four bytes all hold its index, 0 to 7.
  for (std::size_t p = 0; p < 8; ++p) std::memset(source.data() + p * 4, int(p), 4);
  // Halving to 2x1 takes source columns 0 and 2 of row 0.
  const auto half = scale_nearest(source, 4, 2, 2, 1);
  ASSERT_EQ(half.size(), 8u);
  EXPECT_EQ(half[0], 0);
  EXPECT_EQ(half[4], 2);
  const auto three = scale_nearest(source, 4, 2, 3, 2);
  const std::uint8_t want[6] = {0, 1, 2, 4, 5, 6};  // columns 0, 4/3=1, 8/3=2
  for (std::size_t p = 0; p < 6; ++p) EXPECT_EQ(three[p * 4], want[p]) << p;
}

struct SnapshotFixture {
  platform::FakeClock clock;
  SharedLatestFrame latest = std::make_shared<Guarded<LatestFrame>>();
  SharedFrameDemand demand = std::make_shared<Guarded<FrameDemand>>();
  SharedPipelineStatus status = std::make_shared<Guarded<CapturePipelineStatus>>();

  // Builds a source over the fixture's shared objects; gpu lets it hand out NV12 when the status
  // reads GpuReadback.
  FrameSource source(std::uint32_t jpeg_width, bool gpu = false) {
    return FrameSource(demand, latest, status, jpeg_width, gpu, clock);
  }
  // Each put stores a new buffer, which is how a changed frame differs from the cached one even at
  // the same size.
  void put(std::uint32_t width, std::uint32_t height) {
    auto frame = latest->lock();
    frame->bgra = make_pixels(std::vector<std::uint8_t>(std::size_t{width} * height * 4, 9));
    frame->width = width;
    frame->height = height;
  }
};

TEST(FrameSnapshot, ScalesToTheEvenSizeOnceAndMarksTheEncoderDemand) {
  SnapshotFixture f;
  f.put(1366, 767);
  // 1366x767 under a 1000 cap becomes the even 1000x560, where the JPEG reply would keep 561.
  FrameSource source = f.source(1000);
  const auto first = source();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 1000u);
  EXPECT_EQ(first->height, 560u);
  EXPECT_EQ(first->bytes->size(), 1000u * 560 * 4);
  // Taking a snapshot marks the demand as an encoder pull.
  EXPECT_TRUE(f.demand->lock()->pulled);
  const auto second = source();
  EXPECT_EQ(second->bytes, first->bytes);  // the cached copy, not a new scale
  f.put(1366, 767);
  EXPECT_NE(source()->bytes, first->bytes);
}

TEST(FrameSnapshot, PassesFramesAtTheTargetSizeAndNv12WithoutCopying) {
  SnapshotFixture f;
  f.put(1280, 720);
  FrameSource plain = f.source(1920);
  const PixelBuffer bgra = f.latest->lock()->bgra;
  // A frame already within the cap is handed out as the same buffer, not copied.
  EXPECT_EQ(plain()->bytes, bgra);
  {
    auto frame = f.latest->lock();
    frame->nv12 = make_pixels(std::vector<std::uint8_t>(640 * 360 * 3 / 2, 1));
    frame->nv12_width = 640;
    frame->nv12_height = 360;
    f.status->lock()->pipeline = CapturePipeline::GpuReadback;
  }
  FrameSource gpu = f.source(1920, true);
  const auto nv12 = gpu();
  EXPECT_EQ(nv12->kind, SourceFrame::Kind::Nv12);
  EXPECT_EQ(nv12->width, 640u);
  // Without the graphics-card path the BGRA picture is used.
  EXPECT_EQ(plain()->kind, SourceFrame::Kind::Bgra);
  f.latest->poison();
  // A poisoned latest-frame lock yields no frame.
  EXPECT_FALSE(gpu());
}

}  // namespace
}  // namespace vantorine::testing
