/*
 * Builds `count` video packets by passing short Annex B byte streams through wrap_fmp4_packet with
 * one configured MftEncoder, so each call sees the stream state that earlier calls left behind.
 * The first input carries the vps, sps, pps and idr units and every later one a single trail unit.
 * The encoder's stream starts with a pending reset stamped at t0. The loop keeps calling until
 * enough packets are kept, dropping calls that give no packet.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "hevc_engine/mft_encoder.h"
#include "hevc_engine/video_packet.h"

namespace vantorine::testing {

// Video packets as the host's own writer makes them from a short synthetic HEVC stream: the
// first is a reset packet with diagnostics, the rest are ordinary ones.
inline std::vector<std::vector<std::uint8_t>> sample_video_packets(std::size_t count,
                                                                   bool hardware = true) {
  // Puts the four-byte start code 0,0,0,1 before each unit and joins them, so units of 4 and 5
  // bytes give 4+4+4+5 = 17 bytes.
  auto annex_b = [](std::initializer_list<std::vector<std::uint8_t>> units) {
    std::vector<std::uint8_t> out;
    for (const auto& unit : units) {
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
  };
  const std::vector<std::uint8_t> vps{0x40, 0x01, 0x0C, 0x01};
  const std::vector<std::uint8_t> sps{0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03,
                                      0x00, 0xB0, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03,
                                      0x00, 0x5D, 0xA0, 0x02, 0x80, 0x80, 0x2D, 0x16};
  const std::vector<std::uint8_t> pps{0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};
  const std::vector<std::uint8_t> idr{0x26, 0x01, 0xAF, 0x11, 0x22};
  const std::vector<std::uint8_t> trail{0x02, 0x01, 0xD0, 0x33};

  MftEncoder encoder;
  encoder.width = 1280;
  encoder.height = 720;
  encoder.fps = 30;
  encoder.bitrate = 2'000'000;
  encoder.hardware = hardware;
  encoder.stream.packet_limit = encoder_packet_limit(30);
  encoder.stream.encoder_instance = 9;
  encoder.stream.encoder_start_reason = EncoderStartReason::StreamBegin;
  encoder.stream.epoch_base_ms = 1'700'000'000'000;
  // A fixed monotonic time of 100 s, so every run gets the same timestamps; each packet is wrapped
  // at t0 plus 5 ms.
  const platform::MonoTime t0 = platform::MonoTime(std::chrono::seconds(100));
  // The reset copies the stream's own packet and byte limits, so it must come after packet_limit
  // is set.
  encoder.stream.pending_reset = PendingReset{{.queue_packet_limit = encoder.stream.packet_limit,
                                               .queue_byte_limit = encoder.stream.byte_limit,
                                               .reset_reason = ResetReason::EncoderStart},
                                              t0};
  std::vector<std::vector<std::uint8_t>> packets;
  // index counts calls, not kept packets: only index 0 gets the parameter units, and a dropped
  // call still advances it.
  for (std::uint64_t index = 0; packets.size() < count; ++index) {
    auto wrapped =
        wrap_fmp4_packet(encoder, index == 0 ? annex_b({vps, sps, pps, idr}) : annex_b({trail}),
                         index, 1000, t0 + std::chrono::milliseconds(5));
    // A packet is kept only when the call succeeded and also produced a value.
    if (wrapped && wrapped->has_value()) packets.push_back((*wrapped)->bytes);
  }
  return packets;
}

}  // namespace vantorine::testing
