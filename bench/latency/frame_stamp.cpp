#include "frame_stamp.h"

#include <algorithm>

namespace vantorine::bench {
namespace {

// CRC-8 with the polynomial x^8 + x^2 + x + 1, over the 56 payload bits.
std::uint8_t crc8(std::uint64_t payload) {
  std::uint8_t crc = 0;
  for (int byte = 6; byte >= 0; --byte) {
    crc ^= static_cast<std::uint8_t>(payload >> (byte * 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}

}  // namespace

std::uint64_t stamp_bits(const FrameStamp& stamp) {
  const std::uint64_t payload =
      (std::uint64_t{stamp.sequence} << 40) | (std::uint64_t{stamp.clicks} << 32) | stamp.time;
  return (payload << 8) | crc8(payload);
}

std::optional<FrameStamp> stamp_from_bits(std::uint64_t bits) {
  const std::uint64_t payload = bits >> 8;
  if (crc8(payload) != static_cast<std::uint8_t>(bits)) return std::nullopt;
  return FrameStamp{static_cast<std::uint16_t>(payload >> 40),
                    static_cast<std::uint8_t>(payload >> 32), static_cast<std::uint32_t>(payload)};
}

std::uint32_t stamp_time(std::chrono::steady_clock::time_point at) {
  const auto units =
      std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count() / 10;
  return static_cast<std::uint32_t>(units);
}

double stamp_age_ms(std::uint32_t stamp_time_units, std::chrono::steady_clock::time_point arrival) {
  const std::uint32_t age = stamp_time(arrival) - stamp_time_units;
  // An age "below zero" (a stamp read from the future) shows up as a huge value; report it as
  // negative so that it stands out instead of hiding among large ages.
  if (age > 0x80000000u) return -static_cast<double>(0u - age) / 100.0;
  return age / 100.0;
}

std::optional<FrameStamp> read_stamp(const std::uint8_t* luma, std::size_t stride, int width,
                                     int height) {
  const double scale = static_cast<double>(width) / kScreenWidth;
  if (kStampCell * kStampRows * scale + 1 > height || scale < 0.25) return std::nullopt;
  // The middle half of each cell, at least one pixel.
  const int half = std::max(1, static_cast<int>(kStampCell * scale / 4));
  std::uint64_t bits = 0;
  for (int row = 0; row < kStampRows; ++row) {
    for (int column = 0; column < kStampColumns; ++column) {
      const int cx = static_cast<int>((column * kStampCell + kStampCell / 2) * scale);
      const int cy = static_cast<int>((row * kStampCell + kStampCell / 2) * scale);
      unsigned sum = 0;
      unsigned count = 0;
      for (int y = cy - half; y < cy + half; ++y) {
        for (int x = cx - half; x < cx + half; ++x) {
          sum += luma[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
          ++count;
        }
      }
      bits = (bits << 1) | (sum / count >= 128 ? 1u : 0u);
    }
  }
  return stamp_from_bits(bits);
}

}  // namespace vantorine::bench
