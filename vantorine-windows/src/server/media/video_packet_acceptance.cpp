/*
 * Checks one encoder packet before any of it reaches the browser. The packet is a 4-byte
 * big-endian header length, that many bytes of JSON header, then the fragmented-MP4 media.
 * parse_video_packet checks the sizes, then reads the header with read_header, which accepts a
 * named-member object or a positional array and hands the nested reset diagnostics to
 * read_diagnostics. It then runs the codec, picture and diagnostics bound checks and last walks
 * the media's boxes. Each stage stops at its first failure with a fixed text, so nothing of the
 * packet's content is echoed back.
 */
#include "server/media/video_packet_acceptance.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json_fields.h"
#include "common/json_reader.h"
#include "contracts/reset_diagnostics.h"
#include "server/media/fmp4_box_walk.h"

namespace vantorine {
namespace {

// Bound on the whole packet, the 4-byte length prefix included.
constexpr std::size_t kLargestPacket = 8'388'608;  // 8 MiB, inclusive
// Longest JSON header accepted; it also keeps header_length + 4 far below any overflow in the
// length check.
constexpr std::uint32_t kLongestHeader = 4'096;

// One refusal text per stage, each carrying no detail of the packet.
constexpr std::string_view kBadSize = "HEVC 分片大小无效";
constexpr std::string_view kBadHeaderLength = "HEVC 分片头无效";
constexpr std::string_view kBadHeader = "HEVC 分片元数据无效";
constexpr std::string_view kBadParameters = "HEVC 格式参数无效";
constexpr std::string_view kBadDiagnostics = "HEVC 重同步诊断字段无效";

// Wraps a fixed text as the Error that parse_video_packet returns; Result converts from it.
Error refuse(std::string_view text) {
  return make_error(std::string(text));
}

// --- Reset diagnostics: 26 members, in the order of the array form.

using DiagnosticsTarget =
    std::variant<std::uint8_t ResetDiagnostics::*, std::uint32_t ResetDiagnostics::*,
                 std::uint64_t ResetDiagnostics::*, double ResetDiagnostics::*,
                 EncoderStartReason ResetDiagnostics::*, ResetReason ResetDiagnostics::*>;

// Binds a diagnostics member's JSON name to a pointer to the ResetDiagnostics field of matching
// type, so one table drives both the array and the object reading.
struct DiagnosticsField {
  std::string_view name;
  DiagnosticsTarget target;
};

// The entry order is the array form's positional order: array element i is read into entry i, so
// reordering entries changes what every array means.
const std::array<DiagnosticsField, 26> kDiagnosticsFields{{
    {"version", &ResetDiagnostics::version},
    {"encoderInstance", &ResetDiagnostics::encoder_instance},
    {"encoderStartReason", &ResetDiagnostics::encoder_start_reason},
    {"resetId", &ResetDiagnostics::reset_id},
    {"resetReason", &ResetDiagnostics::reset_reason},
    {"queuePacketsBefore", &ResetDiagnostics::queue_packets_before},
    {"queueBytesBefore", &ResetDiagnostics::queue_bytes_before},
    {"queueOldestMs", &ResetDiagnostics::queue_oldest_ms},
    {"queuePacketLimit", &ResetDiagnostics::queue_packet_limit},
    {"queueByteLimit", &ResetDiagnostics::queue_byte_limit},
    {"encodedSampleBytes", &ResetDiagnostics::encoded_sample_bytes},
    {"droppedPackets", &ResetDiagnostics::dropped_packets},
    {"totalDroppedPackets", &ResetDiagnostics::total_dropped_packets},
    {"overflowCount", &ResetDiagnostics::overflow_count},
    {"coalescedOverflows", &ResetDiagnostics::coalesced_overflows},
    {"skippedUntilKeyframe", &ResetDiagnostics::skipped_until_keyframe},
    {"resyncWaitMs", &ResetDiagnostics::resync_wait_ms},
    {"triggerOutputSeq", &ResetDiagnostics::trigger_output_seq},
    {"outputSeq", &ResetDiagnostics::output_seq},
    {"packetSequence", &ResetDiagnostics::packet_sequence},
    {"mediaEpoch", &ResetDiagnostics::media_epoch},
    {"inFlight", &ResetDiagnostics::in_flight},
    {"dequeueGapMs", &ResetDiagnostics::dequeue_gap_ms},
    {"sourceMs", &ResetDiagnostics::source_ms},
    {"nv12Ms", &ResetDiagnostics::nv12_ms},
    {"encodeMs", &ResetDiagnostics::encode_ms},
}};

// Merges the lambdas below into one visitor, so std::visit calls the one whose parameter matches
// the member pointer's type.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Reads one JSON value into the field the entry names, using that type's range-checked reader
// (json_u8 for a uint8_t member, json_f64 for a double). It returns false and leaves the field
// untouched when the value is the wrong kind or out of range.
bool read_diagnostics_field(const JsonValue& value, const DiagnosticsField& field,
                            ResetDiagnostics& record) {
  return std::visit(Overloaded{
                        [&](std::uint8_t ResetDiagnostics::*member) {
                          const auto number = json_u8(value);
                          if (number) record.*member = *number;
                          return number.ok();
                        },
                        [&](std::uint32_t ResetDiagnostics::*member) {
                          const auto number = json_u32(value);
                          if (number) record.*member = *number;
                          return number.ok();
                        },
                        [&](std::uint64_t ResetDiagnostics::*member) {
                          const auto number = json_u64(value);
                          if (number) record.*member = *number;
                          return number.ok();
                        },
                        [&](double ResetDiagnostics::*member) {
                          const auto number = json_f64(value);
                          if (number) record.*member = *number;
                          return number.ok();
                        },
                        [&](EncoderStartReason ResetDiagnostics::*member) {
                          // Enum members take only a string word; a number is refused, whatever
                          // its value.
                          if (value.kind != JsonKind::String) return false;
                          const auto reason = encoder_start_reason_from_word(value.text);
                          if (reason) record.*member = *reason;
                          return reason.has_value();
                        },
                        [&](ResetReason ResetDiagnostics::*member) {
                          if (value.kind != JsonKind::String) return false;
                          const auto reason = reset_reason_from_word(value.text);
                          if (reason) record.*member = *reason;
                          return reason.has_value();
                        },
                    },
                    field.target);
}

// Accepts either an array of exactly 26 elements in table order, or an object in which all 26
// names are required. The first bad member ends the read with no record.
std::optional<ResetDiagnostics> read_diagnostics(const JsonValue& value) {
  ResetDiagnostics record;
  if (value.kind == JsonKind::Array) {
    // Both too few and too many elements are refused; the array form has no optional members.
    if (value.elements.size() != kDiagnosticsFields.size()) return std::nullopt;
    for (std::size_t i = 0; i < kDiagnosticsFields.size(); ++i) {
      if (!read_diagnostics_field(value.elements[i], kDiagnosticsFields[i], record)) {
        return std::nullopt;
      }
    }
    return record;
  }
  auto fields = JsonFields::of(value);
  if (!fields) return std::nullopt;
  for (const DiagnosticsField& field : kDiagnosticsFields) {
    auto member = fields->required(field.name);
    if (!member || !read_diagnostics_field(**member, field, record)) return std::nullopt;
  }
  // The record is returned only if finish also accepts the object once all 26 members have been
  // taken.
  if (!fields->finish()) return std::nullopt;
  return record;
}

// --- The header: nine members, the last two optional (absent or null gives none).

enum class HeaderField {
  // The enumerator values are the array form's positions and the indices into kHeaderNames, so
  // both must keep this order.
  Reset,
  Codec,
  Width,
  Height,
  Fps,
  Bitrate,
  Hardware,
  MediaEpoch,
  Diagnostics
};
constexpr std::array<std::string_view, 9> kHeaderNames{
    "reset", "codec", "width", "height", "fps", "bitrate", "hardware", "mediaEpoch", "diagnostics"};
// An array of 7, 8 or 9 elements is accepted; any missing members are always the trailing optional
// ones.
constexpr std::size_t kRequiredHeaderFields = 7;

// Stores one member into header by position. The two optional members treat JSON null as absent
// and leave the header's optional empty.
bool read_header_field(const JsonValue& value, HeaderField field, VideoHeader& header) {
  switch (field) {
    case HeaderField::Reset:
    case HeaderField::Hardware: {
      const auto flag = json_bool(value);
      if (!flag) return false;
      (field == HeaderField::Reset ? header.reset : header.hardware) = *flag;
      return true;
    }
    case HeaderField::Codec:
      if (value.kind != JsonKind::String) return false;
      header.codec = std::string(value.text);
      return true;
    case HeaderField::Width:
    case HeaderField::Height: {
      const auto number = json_u16(value);
      if (!number) return false;
      (field == HeaderField::Width ? header.width : header.height) = *number;
      return true;
    }
    case HeaderField::Fps: {
      const auto number = json_u8(value);
      if (!number) return false;
      header.fps = *number;
      return true;
    }
    case HeaderField::Bitrate: {
      const auto number = json_u32(value);
      if (!number) return false;
      header.bitrate = *number;
      return true;
    }
    case HeaderField::MediaEpoch: {
      // Null leaves media_epoch empty, exactly as when the member is not given.
      if (value.is_null()) return true;
      const auto number = json_u64(value);
      if (!number) return false;
      header.media_epoch = *number;
      return true;
    }
    case HeaderField::Diagnostics: {
      if (value.is_null()) return true;
      auto record = read_diagnostics(value);
      if (!record) return false;
      header.diagnostics = *record;
      return true;
    }
  }
  // Reached only for a value outside the enumerators; read_header's indices stay within 0 to 8.
  return false;
}

// Parses text as JSON and reads a VideoHeader from its root in array or object form. A parse
// failure, a root of another kind, a missing required member or a bad value all give no header.
std::optional<VideoHeader> read_header(std::string_view text) {
  auto document = JsonDocument::parse(text);
  if (!document) return std::nullopt;
  const JsonValue& root = document->root();
  VideoHeader header;
  if (root.kind == JsonKind::Array) {
    const std::size_t count = root.elements.size();
    // Example: a 7-element array sets reset through hardware and leaves mediaEpoch and diagnostics
    // empty, while 6 or 10 elements are refused.
    if (count < kRequiredHeaderFields || count > kHeaderNames.size()) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      if (!read_header_field(root.elements[i], static_cast<HeaderField>(i), header)) {
        return std::nullopt;
      }
    }
    return header;
  }
  auto fields = JsonFields::of(root);
  if (!fields) return std::nullopt;
  for (std::size_t i = 0; i < kHeaderNames.size(); ++i) {
    const JsonValue* member = fields->optional(kHeaderNames[i]);
    // In the object form a missing member is refused among the first seven and skipped among the
    // last two.
    if (member == nullptr) {
      if (i < kRequiredHeaderFields) return std::nullopt;
      continue;
    }
    if (!read_header_field(*member, static_cast<HeaderField>(i), header)) return std::nullopt;
  }
  if (!fields->finish()) return std::nullopt;
  return header;
}

// --- The checks after reading.

bool acceptable_codec(std::string_view codec) {
  // The codec must start with "hvc1." and use only letters, digits and dots, at 5 to 80
  // characters; "hvc1." alone passes because its length is 5.
  if (codec.size() < 5 || codec.size() > 80 || !codec.starts_with("hvc1.")) return false;
  for (const char c : codec) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '.') return false;
  }
  return true;
}

// All bounds are inclusive: width 8192 or fps 60 passes, while width 1 or fps 0 is refused.
bool acceptable_picture(const VideoHeader& header) {
  // "hardware" is not judged: the software encoder that stands in for a missing hardware one
  // writes false, and its packets are as good as any other.
  return header.width >= 2 && header.width <= 8'192 && header.height >= 2 &&
         header.height <= 8'192 && header.fps >= 1 && header.fps <= 60 &&
         header.bitrate >= 800'000 && header.bitrate <= 16'000'000;
}

// NaN and both infinities fail isfinite before the range test.
bool acceptable_time(double ms) {
  // -0.0 compares equal to 0 and so passes, as it should.
  return std::isfinite(ms) && ms >= 0.0 && ms <= kDiagnosticsMaxMs;
}

// Diagnostics are optional, but when present they must ride on a reset packet and be version 1.
// Every counter, time, packet count and byte count must then be within its shared limit.
bool acceptable_diagnostics(const VideoHeader& header) {
  if (!header.diagnostics) return true;
  const ResetDiagnostics& d = *header.diagnostics;
  // Diagnostics on a non-reset packet refuse the whole packet, not just the diagnostics.
  if (!header.reset || d.version != 1) return false;
  for (const std::uint64_t counter :
       {d.encoder_instance, d.reset_id, d.dropped_packets, d.total_dropped_packets,
        d.overflow_count, d.coalesced_overflows, d.skipped_until_keyframe, d.trigger_output_seq,
        d.output_seq, d.media_epoch}) {
    if (counter > kDiagnosticsMaxCounter) return false;
  }
  for (const double ms : {d.queue_oldest_ms, d.resync_wait_ms, d.dequeue_gap_ms, d.source_ms,
                          d.nv12_ms, d.encode_ms}) {
    if (!acceptable_time(ms)) return false;
  }
  for (const std::uint64_t packets : {d.queue_packets_before, d.queue_packet_limit, d.in_flight}) {
    if (packets > kDiagnosticsMaxPackets) return false;
  }
  for (const std::uint64_t bytes :
       {d.queue_bytes_before, d.queue_byte_limit, d.encoded_sample_bytes}) {
    if (bytes > kDiagnosticsMaxBytes) return false;
  }
  return true;
}

}  // namespace

// Checks run in order: the size first and the box walk last. The first failure decides the
// refusal.
Result<AcceptedVideoPacket> parse_video_packet(std::span<const std::uint8_t> packet) {
  const std::size_t size = packet.size();
  if (size < 4 || size > kLargestPacket) return refuse(kBadSize);

  // Big-endian: bytes 00 00 01 2C give 300. With size 305, 300 + 4 = 304 < 305 leaves one media
  // byte; 301 would leave none and is refused.
  const std::uint32_t header_length = (std::uint32_t{packet[0]} << 24) |
                                      (std::uint32_t{packet[1]} << 16) |
                                      (std::uint32_t{packet[2]} << 8) | std::uint32_t{packet[3]};
  // At least one byte must follow the header.
  if (header_length < 2 || header_length > kLongestHeader || header_length + 4 >= size) {
    return refuse(kBadHeaderLength);
  }

  // The header is viewed in place, not copied; the check above keeps these header_length bytes
  // inside the packet.
  const std::string_view header_text(reinterpret_cast<const char*>(packet.data()) + 4,
                                     header_length);
  std::optional<VideoHeader> header = read_header(header_text);
  if (!header) return refuse(kBadHeader);
  if (!acceptable_codec(header->codec)) return refuse(kBadParameters);
  if (!acceptable_picture(*header)) return refuse(kBadParameters);
  if (!acceptable_diagnostics(*header)) return refuse(kBadDiagnostics);

  // Everything after the header is media, a view into the caller's packet; the reset flag is
  // passed on to the box walk.
  const std::span<const std::uint8_t> media = packet.subspan(4 + header_length);
  // A box-walk failure returns that walk's own error, not one of the texts above.
  if (Status boxes = check_fmp4_boxes(media, header->reset); !boxes) return boxes.error();
  return AcceptedVideoPacket{std::move(*header), media};
}

}  // namespace vantorine
