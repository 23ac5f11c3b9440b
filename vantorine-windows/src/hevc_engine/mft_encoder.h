#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/reset_diagnostics.h"
#include "contracts/reset_reasons.h"
#include "hevc_engine/nal_units.h"
#include "hevc_engine/pending_reset.h"
#include "platform/clock.h"
#include "platform/encoder_transform.h"

namespace vantorine {

inline constexpr std::uint64_t kEncoderByteLimit = 8'388'608;

// The larger of fps / 4 and 4: 4 for 1..19 fps, 7 at 30, 15 at 60.
inline constexpr std::uint64_t encoder_packet_limit(std::uint32_t fps) {
  return fps >> 2 > 4 ? fps >> 2 : 4;
}

// What the encoder thread keeps for the life of one encoder: flow control, the pending reset,
// counters and the fragment state of the fMP4 writer.
struct MftStreamState {
  std::uint64_t packet_limit = 4;
  std::uint64_t byte_limit = kEncoderByteLimit;
  // Output is dropped until a key frame arrives; a key frame is forced on the next input.
  bool key_frame_pending = true;
  std::optional<PendingReset> pending_reset;
  std::uint64_t encoder_instance = 0;
  EncoderStartReason encoder_start_reason = EncoderStartReason::Unspecified;
  std::uint64_t resets_emitted = 0;
  std::uint64_t overflow_count = 0;
  std::uint64_t total_dropped_packets = 0;
  std::uint64_t epoch_base_ms = 0;

  // Fragment state: the decoder configuration record (hvcC payload) and the ftyp+moov bytes,
  // each built once per encoder; the frame index of the latest reset packet; the next movie
  // fragment sequence number.
  std::vector<std::uint8_t> parameter_sets;
  std::vector<std::uint8_t> init_segment;
  std::uint64_t base_frame_index = 0;
  std::uint32_t fragment_sequence = 1;
  // The reset most recently reported in a packet.
  std::optional<ResetDiagnostics> last_reset;
  // The latest VPS, SPS and PPS of the sample being wrapped while `parameter_sets` is still
  // empty, whether they came with a picture or in a sample of their own.
  std::vector<std::uint8_t> vps, sps, pps;
  // One sample's NAL units, kept between samples so that splitting allocates only once.
  std::vector<ByteView> units;
};

// A configured asynchronous HEVC encoder, ready to stream. Owned by the encoder thread (or
// dropped at once by the probe); dropping it releases the transform and what hangs on it.
// Move-only.
struct MftEncoder {
  // The chosen candidate's name, with the earlier candidates' failures when there were any.
  std::string description;
  // The chosen candidate's name alone.
  std::string name;
  std::unique_ptr<platform::MediaType> output_type;
  // The activated transform; it is also its own event generator.
  std::unique_ptr<platform::EncoderTransform> transform;
  // Owned by `transform`; nullptr when the transform has no codec property interface.
  platform::CodecApi* codec_api = nullptr;
  std::uint32_t output_buffer_size = 4096;
  bool provides_samples = false;
  // False only for the software stand-in; packets then carry "hardware": false.
  bool hardware = true;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;
  platform::MonoTime created_at{};
  MftStreamState stream;
};

}  // namespace vantorine
