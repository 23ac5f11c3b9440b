/*
 * Wraps one Annex-B encoder sample into a length-prefixed packet. The packet holds a JSON video
 * header, the fragmented-MP4 initialisation segment on a reset, then a media segment whose payload
 * is the sample's units with 4-byte lengths in place of start codes. The per-encoder
 * MftStreamState carries what spans samples: the decoder configuration and init segment, each
 * built once; the fragment sequence and timeline base, which restart at each reset; and the
 * pending reset whose diagnostics the reset packet reports.
 */
#include "hevc_engine/video_packet.h"

#include "hevc_engine/fmp4_boxes.h"
#include "hevc_engine/hevc_decoder_config.h"
#include "hevc_engine/reset_report.h"
#include "platform/diagnostics.h"

namespace vantorine {

namespace {

// Largest 32-bit value; reaching it is refused rather than letting the sequence wrap.
constexpr std::uint32_t kMaxSequence = 4'294'967'295;

void write_media_reset_line(const ResetDiagnostics& record) {
  platform::write_diagnostic_line("CORVANE_MEDIA_RESET " + reset_diagnostics_json(record));
}

// Picks the slot by type, and any type that is neither VPS nor SPS lands in the PPS slot, so
// callers pass only VPS..PPS units. A repeated type in one sample overwrites the earlier copy.
void remember_parameter_set(MftStreamState& stream, std::uint8_t type, ByteView unit) {
  std::vector<std::uint8_t>& slot =
      type == kNalVps ? stream.vps : (type == kNalSps ? stream.sps : stream.pps);
  slot.assign(unit.begin(), unit.end());
}

// Big-endian: 261 (0x105) is written as 00 00 01 05.
void put_u32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::uint64_t stream_media_epoch(const MftEncoder& encoder) {
  // Frames since the timeline base are converted to milliseconds: base frame 90 at 30 fps adds
  // 3000 ms.
  return encoder.stream.epoch_base_ms + encoder.stream.base_frame_index * 1000 / encoder.fps;
}

bool sample_has_picture(ByteView sample) {
  std::vector<ByteView> units;
  split_nal_units(sample, units);
  for (ByteView unit : units) {
    // HEVC NAL types 0..31 are coded slice data; a unit under 2 bytes has no full NAL header.
    if (unit.size() >= 2 && hevc_nal_type(unit) < 32) return true;
  }
  return false;
}

Result<std::optional<WrappedPacket>> wrap_fmp4_packet(MftEncoder& encoder, ByteView sample,
                                                      std::uint64_t frame_index,
                                                      std::uint32_t duration,
                                                      platform::MonoTime now) {
  MftStreamState& stream = encoder.stream;
  // Reuses stream.units as the split buffer; its views point into `sample` and are read again when
  // the payload is copied below.
  split_nal_units(sample, stream.units);
  if (stream.units.empty()) return std::optional<WrappedPacket>();
  // The decoder configuration is made from one sample's own VPS, SPS and PPS, never from sets of
  // different samples that need not belong together.
  stream.vps.clear();
  stream.sps.clear();
  stream.pps.clear();

  bool key_frame = false;
  bool has_picture = false;
  std::uint64_t payload_size = 0;
  for (ByteView unit : stream.units) {
    // Units shorter than the 2-byte NAL header are neither counted nor written, here or in the
    // copy loop.
    if (unit.size() < 2) continue;
    const std::uint8_t type = hevc_nal_type(unit);
    if (is_hevc_key_picture(type)) key_frame = true;
    if (type < 32) has_picture = true;
    if (type >= kNalVps && type <= kNalPps) {
      // Kept only until the configuration exists; after that, parameter sets are dropped from the
      // payload without being kept.
      if (stream.parameter_sets.empty()) remember_parameter_set(stream, type, unit);
      continue;
    }
    // Each unit costs a 4-byte length plus its bytes: units of 100 and 2000 bytes give 2108.
    payload_size += 4 + unit.size();
  }

  // Needs all three sets in this one sample. A sample missing one leaves parameter_sets empty, and
  // its packet is withheld at the check below.
  if (stream.parameter_sets.empty() && !stream.vps.empty() && !stream.sps.empty() &&
      !stream.pps.empty()) {
    auto record = build_hevc_decoder_config(stream.vps, stream.sps, stream.pps);
    if (!record) return record.error();
    stream.parameter_sets = std::move(record.value());
    stream.vps.clear();
    stream.sps.clear();
    stream.pps.clear();
  }

  if (!has_picture) return std::optional<WrappedPacket>();
  // While a key frame is awaited, each non-key picture is dropped and counted in the pending
  // reset's skip figure.
  if (stream.key_frame_pending && !key_frame) {
    if (stream.pending_reset) stream.pending_reset->skipped_until_keyframe += 1;
    return std::optional<WrappedPacket>();
  }
  if (stream.parameter_sets.empty()) return std::optional<WrappedPacket>();

  if (stream.init_segment.empty()) {
    if (encoder.width < 2 || encoder.width > 8192 || encoder.height < 2 || encoder.height > 8192) {
      return make_error("HEVC 尺寸无效");
    }
    stream.init_segment =
        build_init_segment(encoder.width, encoder.height, encoder.fps, stream.parameter_sets);
  }

  // A reset only gets this far with a key picture, because the check above returned for non-key
  // samples while one was pending.
  const bool reset = stream.key_frame_pending;
  if (reset) {
    // The timeline restarts at this frame, so its decode time is 0 and its sequence is 1.
    stream.base_frame_index = frame_index;
    stream.fragment_sequence = 1;
    stream.key_frame_pending = false;
  }

  const std::uint32_t sequence = stream.fragment_sequence;
  // Checked before the increment, so the counter itself never wraps.
  if (sequence == kMaxSequence) return make_error("HEVC 分片序号耗尽");
  stream.fragment_sequence += 1;
  // In the fps x 1000 time scale each frame is 1000 units: frame 45 with base 30 gives 15000.
  const std::uint64_t decode_time = (frame_index - stream.base_frame_index) * 1000;
  // Far beyond any packet the queue accepts; only guards the 32-bit box sizes.
  if (payload_size > 0xFFFFFFFFu - 8 - kMoofSize) return make_error("HEVC 分片超过 8MiB");

  VideoHeader header;
  header.reset = reset;
  // Taken after the reset moved base_frame_index, so a reset packet carries the new timeline's
  // epoch.
  header.media_epoch = stream_media_epoch(encoder);
  auto codec = hevc_codec_string(stream.parameter_sets);
  if (!codec) return codec.error();
  header.codec = std::move(codec.value());
  header.width = encoder.width;
  header.height = encoder.height;
  header.fps = encoder.fps;
  header.bitrate = encoder.bitrate;
  header.hardware = encoder.hardware;

  WrappedPacket packet;
  packet.media_epoch = *header.media_epoch;
  if (reset) {
    // The frame index serves as the record's output_seq.
    header.diagnostics = take_reset_diagnostics(encoder, frame_index, *header.media_epoch, now);
    if (header.diagnostics) {
      write_media_reset_line(*header.diagnostics);
      stream.last_reset = header.diagnostics;
      packet.reported_reset = true;
    }
  }

  const std::string header_text = video_header_json(header);
  if (header_text.size() > kMaxVideoHeaderBytes) return make_error("HEVC 头过大");

  std::vector<std::uint8_t>& out = packet.bytes;
  out.reserve(4 + header_text.size() + (reset ? stream.init_segment.size() : 0) + kMoofSize + 8 +
              payload_size);
  out.resize(4);
  put_u32(out.data(), static_cast<std::uint32_t>(header_text.size()));
  out.insert(out.end(), header_text.begin(), header_text.end());
  // Only a reset packet repeats the init segment, so a decoder can start from that packet.
  if (reset) out.insert(out.end(), stream.init_segment.begin(), stream.init_segment.end());
  append_media_segment_head(out, sequence, decode_time, duration,
                            static_cast<std::uint32_t>(payload_size), key_frame);
  // Must skip exactly the units the size loop skipped, or the payload size declared in the segment
  // head would not match the bytes written.
  for (ByteView unit : stream.units) {
    if (unit.size() < 2) continue;
    const std::uint8_t type = hevc_nal_type(unit);
    if (type >= kNalVps && type <= kNalPps) continue;
    const std::size_t at = out.size();
    out.resize(at + 4);
    put_u32(out.data() + at, static_cast<std::uint32_t>(unit.size()));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return std::optional<WrappedPacket>(std::move(packet));
}

}  // namespace vantorine
