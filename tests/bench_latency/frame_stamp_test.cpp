// The latency benchmark reads the age of every picture from a stamp painted into it; a stamp
// read wrongly would give wrong ages without anyone noticing. These tests paint stamps, send the
// pictures through the host's own JPEG encoder and HEVC encoder thread (libx265 at the host's
// bitrate, wrapped into fragmented MP4), and check that the benchmark reads back exactly what was
// painted, and refuses what it cannot read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/jpeg_encoder.h"
#include "frame_stamp.h"
#include "hevc_engine/encoder_lifecycle.h"
#include "native/system_services.h"
#include "stamp_readers.h"

namespace vantorine::bench {
namespace {

using namespace std::chrono_literals;

// A desktop-like BGRA picture (noise and a box at `box_x`) with `stamp` painted as the test
// window paints it, its cells scaled to the picture's width.
std::vector<std::uint8_t> stamped_picture(int width, int height, const FrameStamp& stamp,
                                          int box_x = 0) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  std::mt19937 random(3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
      const auto noise = random();
      const bool box =
          x >= box_x && x < box_x + 200 && y >= 300 * height / 1080 && y < 500 * height / 1080;
      p[0] = box ? 0xE0 : static_cast<std::uint8_t>(noise);
      p[1] = box ? 0x40 : static_cast<std::uint8_t>(noise >> 8);
      p[2] = box ? 0x20 : static_cast<std::uint8_t>(noise >> 16);
      p[3] = 255;
    }
  }
  const std::uint64_t bits = stamp_bits(stamp);
  // Cell edges where the host's scaling of the whole screen puts them.
  const double scale = static_cast<double>(width) / kScreenWidth;
  auto edge = [scale](int cells) { return static_cast<int>(cells * kStampCell * scale); };
  for (int index = 0; index < kStampRows * kStampColumns; ++index) {
    const std::uint8_t value = ((bits >> (63 - index)) & 1u) ? 255 : 0;
    const int column = index % kStampColumns;
    const int row = index / kStampColumns;
    for (int y = edge(row); y < edge(row + 1); ++y) {
      for (int x = edge(column); x < edge(column + 1); ++x) {
        std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
        p[0] = p[1] = p[2] = value;
      }
    }
  }
  return bgra;
}

void expect_same(const std::optional<FrameStamp>& read, const FrameStamp& painted) {
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->sequence, painted.sequence);
  EXPECT_EQ(read->clicks, painted.clicks);
  EXPECT_EQ(read->time, painted.time);
}

TEST(FrameStamp, BitsCarryEveryFieldAndAnySingleWrongCellIsRefused) {
  const FrameStamp stamps[] = {{0, 0, 0}, {65535, 255, 0xFFFFFFFFu}, {1234, 7, 0x89ABCDEFu}};
  for (const FrameStamp& stamp : stamps) {
    const std::uint64_t bits = stamp_bits(stamp);
    expect_same(stamp_from_bits(bits), stamp);
    for (int cell = 0; cell < 64; ++cell) {
      EXPECT_FALSE(stamp_from_bits(bits ^ (std::uint64_t{1} << cell))) << "cell " << cell;
    }
  }
}

TEST(FrameStamp, AgeIsCountedAcrossTheWrapOfTheStampClock) {
  // 100 units (1 ms) past a wrap of the 32-bit clock of 10-microsecond units.
  const std::chrono::steady_clock::time_point arrival(
      std::chrono::microseconds((std::int64_t{1} << 32) * 10 + 1000));
  EXPECT_EQ(stamp_time(arrival), 100u);
  // Stamped 4 ms before the wrap: 5 ms old.
  EXPECT_NEAR(stamp_age_ms(0xFFFFFFFFu - 399u, arrival), 5.0, 1e-9);
  // A stamp from the future stands out as negative instead of as an age of 11.9 hours.
  EXPECT_NEAR(stamp_age_ms(100u + 250u, arrival), -2.5, 1e-9);
}

TEST(FrameStamp, ReadFromJpegPicturesOfTheHostsEncoderAtItsQualityRangeAndWidths) {
  struct Case {
    int width;
    int height;
    std::uint8_t quality;
  };
  // The host's JPEG width goes down to 640 and its quality to 30.
  const Case cases[] = {{1920, 1080, 75}, {1920, 1080, 30}, {960, 540, 30}, {640, 360, 30}};
  for (const Case& c : cases) {
    const FrameStamp painted{4321, 9, 0x0F1E2D3Cu};
    const auto bgra = stamped_picture(c.width, c.height, painted);
    auto jpeg = encode_bgra_jpeg(bgra.data(), static_cast<std::uint32_t>(c.width),
                                 static_cast<std::uint32_t>(c.height), c.quality, 0);
    ASSERT_TRUE(jpeg) << jpeg.error_text();
    SCOPED_TRACE(std::to_string(c.width) + " wide, quality " + std::to_string(c.quality));
    expect_same(jpeg_stamp(std::string(jpeg->begin(), jpeg->end())), painted);
  }
}

TEST(FrameStamp, UnreadablePicturesGiveNoStamp) {
  EXPECT_FALSE(jpeg_stamp("not a picture"));
  // A picture without a stamp: the check fails rather than yielding a wrong stamp.
  const auto bgra = stamped_picture(1920, 1080, FrameStamp{1, 2, 3});
  std::vector<std::uint8_t> blank = bgra;
  for (std::size_t i = 0; i < std::size_t{1920} * 64 * 4; ++i) blank[i] = 128;
  auto jpeg = encode_bgra_jpeg(blank.data(), 1920, 1080, 75, 0);
  ASSERT_TRUE(jpeg);
  EXPECT_FALSE(jpeg_stamp(std::string(jpeg->begin(), jpeg->end())));
  HevcStampReader reader;
  EXPECT_FALSE(reader.read("", true));
  EXPECT_FALSE(reader.read("moof", false));
}

// The payload of a packet as the session sends it: without the length field and the header.
struct Payload {
  bool reset = false;
  std::string bytes;
};
Payload payload_of(const std::vector<std::uint8_t>& packet) {
  const std::size_t header = (std::size_t{packet[0]} << 24) | (std::size_t{packet[1]} << 16) |
                             (std::size_t{packet[2]} << 8) | packet[3];
  const auto json = nlohmann::json::parse(packet.begin() + 4, packet.begin() + 4 + header);
  return Payload{
      json.at("reset").get<bool>(),
      std::string(packet.begin() + 4 + static_cast<std::ptrdiff_t>(header), packet.end())};
}

TEST(FrameStamp, ReadFromEveryPacketOfTheHostsHevcEncoderThread) {
  // Moving frames, each with its own stamp; the encoder thread takes them at 30 per second.
  std::vector<FrameStamp> painted;
  std::vector<std::shared_ptr<const PixelBytes>> frames;
  for (int i = 0; i < 12; ++i) {
    painted.push_back(FrameStamp{static_cast<std::uint16_t>(i + 1), static_cast<std::uint8_t>(i),
                                 0x01000000u + static_cast<std::uint32_t>(i) * 3333u});
    frames.push_back(make_pixels(stamped_picture(1920, 1080, painted.back(), i * 96)));
  }
  std::atomic<std::size_t> next{0};
  EncoderFrameSource source = [&]() -> std::optional<SourceFrame> {
    const std::size_t index = std::min(next.fetch_add(1), frames.size() - 1);
    return SourceFrame{SourceFrame::Kind::Bgra, frames[index], 1920, 1080};
  };
  auto handle = start_hevc_encoder(1920, 1080, 30, source, EncoderGpu::Auto,
                                   EncoderStartReason::StreamBegin, system_encoder_services());
  ASSERT_TRUE(handle) << handle.error_text();

  HevcStampReader reader;
  std::vector<std::uint16_t> sequences;
  bool first = true;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (sequences.size() < 8 && std::chrono::steady_clock::now() < give_up) {
    auto packet = pop_encoded_packet(*handle);
    ASSERT_TRUE(packet) << packet.error_text();
    if (!packet->has_value()) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    const Payload payload = payload_of(**packet);
    EXPECT_EQ(payload.reset, first);
    first = false;
    const auto stamp = reader.read(payload.bytes, payload.reset);
    ASSERT_TRUE(stamp) << "packet " << sequences.size();
    ASSERT_GE(stamp->sequence, 1);
    ASSERT_LE(stamp->sequence, painted.size());
    expect_same(stamp, painted[stamp->sequence - 1u]);
    sequences.push_back(stamp->sequence);
  }
  stop_encoder(*handle);
  ASSERT_EQ(sequences.size(), 8u);
  // One picture per packet, in order: each packet shows a later frame than the one before, up
  // to the last frame, which the source then keeps giving.
  for (std::size_t i = 1; i < sequences.size(); ++i) {
    EXPECT_TRUE(sequences[i] > sequences[i - 1] || sequences[i] == painted.size())
        << i << ": " << sequences[i - 1] << " then " << sequences[i];
  }
}

}  // namespace
}  // namespace vantorine::bench
