#pragma once

#include <cstdint>
#include <span>

#include "common/result.h"
#include "contracts/video_header.h"

namespace vantorine {

// A packet the host may show the browser: its header as read and its fragmented-MP4 bytes,
// which are a view into the packet (the caller keeps the packet alive while it uses them).
struct AcceptedVideoPacket {
  VideoHeader header;
  std::span<const std::uint8_t> media;
};

// Checks one packet of the encoder before any of it reaches the browser: total size, header
// length, the strict JSON header, the picture parameters, the reset diagnostics' bounds and the
// top-level boxes. A refusal is one of eight fixed texts; nothing else of the fault is told.
// Stateless. Packets written by the software stand-in encoder say "hardware": false; those are
// accepted like hardware ones.
Result<AcceptedVideoPacket> parse_video_packet(std::span<const std::uint8_t> packet);

}  // namespace vantorine
