#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "hevc_engine/nal_units.h"
#include "hevc_engine/reset_diagnostics.h"

namespace vantorine {

// What the fragmented-MP4 writer keeps between the packets of one encoder.
struct FragmentState {
  // The latest VPS, SPS and PPS seen while `parameter_sets` is still empty.
  std::vector<std::uint8_t> vps, sps, pps;
  // The hvcC payload and the ftyp+moov bytes; built once per encoder and never replaced.
  std::vector<std::uint8_t> parameter_sets;
  std::vector<std::uint8_t> init_segment;
  // Frame index of the sample of the latest reset packet.
  std::uint64_t base_frame_index = 0;
  // The next movie fragment sequence number.
  std::uint32_t fragment_sequence = 1;
  std::optional<ResetDiagnostics> last_reset;
  // Scratch list of one sample's NAL units, kept so that splitting allocates only once.
  std::vector<ByteView> units;
};

// The stream state of one encoder, from its opening to its end: the picture parameters the
// packets announce, the queue limits, the pending reset and the counters reset records copy.
struct HevcStreamState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;
  // False only for the software stand-in encoder.
  bool hardware = true;

  std::uint64_t packet_limit = 4;
  std::uint64_t byte_limit = kQueueByteLimit;

  // Output is dropped until a key frame arrives; a key frame is forced on the next input.
  bool key_frame_pending = true;
  std::optional<PendingReset> pending_reset;
  ResetCounters counters;
  // Wall-clock time of the stream's first frame, Unix milliseconds.
  std::uint64_t epoch_base_ms = 0;
  FragmentState fragment;
};

// The larger of fps / 4 and 4: at most a quarter second of packets waits in the queue.
inline std::uint64_t packet_limit_for_fps(std::uint32_t fps) {
  return std::max<std::uint64_t>(fps >> 2, 4);
}

inline HevcStreamState new_hevc_stream_state(std::uint32_t width, std::uint32_t height,
                                             std::uint32_t fps, std::uint32_t bitrate,
                                             bool hardware, std::uint64_t encoder_instance,
                                             EncoderStartReason start_reason) {
  HevcStreamState state;
  state.width = width;
  state.height = height;
  state.fps = fps;
  state.bitrate = bitrate;
  state.hardware = hardware;
  state.packet_limit = packet_limit_for_fps(fps);
  state.counters.encoder_instance = encoder_instance;
  state.counters.encoder_start_reason = start_reason;
  return state;
}

}  // namespace vantorine
