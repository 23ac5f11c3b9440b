#pragma once
// What the HEVC benchmarks read back from the encoder thread's video packets: the header's reset
// flag and, from the writer's fixed fragment layout, the moof's timing and key-frame flag and the
// mdat's size. Enough to count and check pictures; the host's own acceptance check is
// parse_video_packet.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorine::bench {

struct VideoPacketFacts {
  bool reset = false;
  bool key_frame = false;
  std::uint64_t decode_time = 0;
  std::uint32_t duration = 0;
  std::size_t media_bytes = 0;
};

inline std::uint32_t be32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         at[3];
}

// Nullopt for a packet whose header or boxes cannot be read or that has no moof.
inline std::optional<VideoPacketFacts> read_video_packet(const std::vector<std::uint8_t>& packet) {
  if (packet.size() < 4) return std::nullopt;
  const std::uint32_t header_size = be32(packet.data());
  if (packet.size() < 4 + std::size_t{header_size}) return std::nullopt;
  const auto header =
      nlohmann::json::parse(packet.begin() + 4, packet.begin() + 4 + header_size, nullptr, false);
  if (header.is_discarded() || !header.contains("reset")) return std::nullopt;
  VideoPacketFacts facts;
  facts.reset = header["reset"].get<bool>();
  bool moof = false;
  std::size_t at = 4 + std::size_t{header_size};
  while (at + 8 <= packet.size()) {
    const std::uint32_t size = be32(&packet[at]);
    if (size < 8 || at + size > packet.size()) return std::nullopt;
    const std::string type(reinterpret_cast<const char*>(&packet[at + 4]), 4);
    if (type == "moof") {
      // The writer's fixed layout: mfhd, then traf with tfhd, a version 1 tfdt and the trun.
      if (size < 100) return std::nullopt;
      facts.decode_time = std::uint64_t{be32(&packet[at + 60])} << 32 | be32(&packet[at + 64]);
      facts.duration = be32(&packet[at + 88]);
      facts.key_frame = be32(&packet[at + 96]) == 0x02000000;
      moof = true;
    } else if (type == "mdat") {
      facts.media_bytes = size - 8;
    }
    at += size;
  }
  if (!moof) return std::nullopt;
  return facts;
}

}  // namespace vantorine::bench
