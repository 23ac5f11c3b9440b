#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorine::testing {

// What the host's packet acceptance says about one packet, for tests that also include the
// capture platform's headers (which cannot meet the encoder's in one translation unit).
struct PacketVerdict {
  bool accepted = false;
  std::string refusal;
  bool reset = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint64_t> media_epoch;
};

PacketVerdict check_video_packet(const std::vector<std::uint8_t>& packet);

}  // namespace vantorine::testing
