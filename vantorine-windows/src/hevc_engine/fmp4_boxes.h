#pragma once

#include <cstdint>
#include <vector>

#include "hevc_engine/nal_units.h"

namespace vantorine {

// The initialisation segment (ftyp, moov) of a one-track HEVC stream of width x height at `fps`,
// time scale fps x 1000, whose hvcC box carries `decoder_config`. The caller has checked the
// size (2..8192 each).
std::vector<std::uint8_t> build_init_segment(std::uint32_t width, std::uint32_t height,
                                             std::uint32_t fps, ByteView decoder_config);

// The size of a media segment's moof box; the sample data starts 8 bytes after it.
inline constexpr std::uint32_t kMoofSize = 100;

// Appends a media segment's moof box and the 8-byte mdat header for one sample of
// `sample_size` bytes; the caller appends the sample itself right after.
void append_media_segment_head(std::vector<std::uint8_t>& out, std::uint32_t sequence,
                               std::uint64_t decode_time, std::uint32_t duration,
                               std::uint32_t sample_size, bool key_frame);

}  // namespace vantorine
