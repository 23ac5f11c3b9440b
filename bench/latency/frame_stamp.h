#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// The stamp that the latency test window paints into every frame it draws, so that whoever
// receives a picture of the screen can tell which frame it shows and how old it is. Both sides
// run on one machine and read the same monotonic clock (CLOCK_MONOTONIC, which is also
// std::chrono::steady_clock here).
namespace vantorine::bench {

inline constexpr int kScreenWidth = 1920;
inline constexpr int kScreenHeight = 1080;

// 64 cells of 32x32 pixels, two rows of 32 from the top-left corner of the screen, each black
// (0) or white (1), most significant bit first. Cells this large stay readable after HEVC at
// 2 Mbit/s and JPEG at quality 30: the encoders blur their edges but not their middles, and
// the reader looks only at the middles.
inline constexpr int kStampCell = 32;
inline constexpr int kStampColumns = 32;
inline constexpr int kStampRows = 2;

struct FrameStamp {
  std::uint16_t sequence = 0;
  // Clicks the window has seen, modulo 256.
  std::uint8_t clicks = 0;
  // The monotonic clock in units of 10 microseconds, modulo 2^32 (wraps after 11.9 hours;
  // ages are taken modulo 2^32 too).
  std::uint32_t time = 0;
};

// sequence (16 bits), clicks (8), time (32), then a CRC-8 of those 56 bits, so that a cell
// read wrongly makes the stamp unreadable instead of wrong.
std::uint64_t stamp_bits(const FrameStamp& stamp);
std::optional<FrameStamp> stamp_from_bits(std::uint64_t bits);

std::uint32_t stamp_time(std::chrono::steady_clock::time_point at);
// Milliseconds from the stamp's time to `arrival`.
double stamp_age_ms(std::uint32_t stamp_time, std::chrono::steady_clock::time_point arrival);

// Reads the stamp from an 8-bit luma (or grey) plane of a picture of the whole screen, scaled
// to `width` x `height` (the JPEG pictures may be narrower than the screen). Nothing when the
// picture is too small or the check fails.
std::optional<FrameStamp> read_stamp(const std::uint8_t* luma, std::size_t stride, int width,
                                     int height);

}  // namespace vantorine::bench
