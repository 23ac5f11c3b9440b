#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vantorine {

using ByteView = std::span<const std::uint8_t>;

// The NAL units of an Annex-B byte stream, each without its start code (00 00 01 or
// 00 00 00 01) and without the zero bytes that trail it. Bytes before the first start code and
// units left empty are dropped. The units are views into `stream`.
std::vector<ByteView> split_nal_units(ByteView stream);

// The same, into a list the caller keeps between calls (cleared first), so that the per-frame
// path allocates nothing once the list has grown.
void split_nal_units(ByteView stream, std::vector<ByteView>& units);

// The NAL unit type of an HEVC unit of at least two bytes.
inline std::uint8_t hevc_nal_type(ByteView unit) {
  return static_cast<std::uint8_t>((unit[0] >> 1) & 0x3F);
}

inline constexpr std::uint8_t kNalVps = 32;
inline constexpr std::uint8_t kNalSps = 33;
inline constexpr std::uint8_t kNalPps = 34;

// True for the IDR and CRA pictures (types 19, 20, 21) that a decoder can start from.
inline bool is_hevc_key_picture(std::uint8_t type) {
  return type >= 19 && type <= 21;
}

// The unit's bytes with the emulation prevention bytes removed: a 03 that follows two zero bytes
// is dropped and the count of zeros starts again.
std::vector<std::uint8_t> remove_emulation_prevention(ByteView unit);

}  // namespace vantorine
