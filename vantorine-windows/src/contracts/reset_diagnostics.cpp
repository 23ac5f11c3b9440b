/*
 * Turns a ResetDiagnostics record into JSON in three forms, all driven by one table, kMembers,
 * which pairs each key with a text writer and a value builder. The declaration-order text walks
 * the table as it stands, and the sorted text walks an index permutation built once by key bytes.
 * The value form fills a JSON object. Enum fields appear as words looked up by the enum's number,
 * and the word parsers search the same arrays.
 */
#include "contracts/reset_diagnostics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/json_writer.h"

namespace vantorine {

namespace {

// Listed in the enum's numeric order, since the enum's value is used directly as the index here
// and the index is turned back into the enum when parsing.
constexpr std::array<std::string_view, 6> kStartReasonWords = {
    "unspecified",          "stream-begin",          "restart-no-output",
    "restart-capture-size", "restart-encoder-error", "probe"};

// Same rule as above: position equals the ResetReason value, from EncoderStart = 0 to
// QueueBothLimits = 3.
constexpr std::array<std::string_view, 4> kResetReasonWords = {
    "encoder-start", "queue-packet-limit", "queue-byte-limit", "queue-both-limits"};

// One member of the record: its key, and how its value is written as JSON text and as a value.
struct Member {
  std::string_view key;
  // Appends only the value's text; append_member has already written the comma, key and colon.
  void (*write)(std::string& out, const ResetDiagnostics& r);
  nlohmann::json (*value)(const ResetDiagnostics& r);
};

nlohmann::json float_value(double ms) {
  // NaN or infinity becomes JSON null in the value form, because a JSON number cannot hold them.
  if (!std::isfinite(ms)) return nullptr;
  return ms;
}

// Widens the field to uint64 in the value form, so uint8 version and uint32 packet_sequence are
// built the same way as the 64-bit counters.
#define VANTORINE_UINT_MEMBER(key, field)                                                         \
  Member {                                                                                        \
    key, [](std::string& out, const ResetDiagnostics& r) { append_json_unsigned(out, r.field); }, \
        [](const ResetDiagnostics& r) { return nlohmann::json(std::uint64_t{r.field}); }          \
  }
#define VANTORINE_FLOAT_MEMBER(key, field)                                                      \
  Member {                                                                                      \
    key, [](std::string& out, const ResetDiagnostics& r) { append_json_number(out, r.field); }, \
        [](const ResetDiagnostics& r) { return float_value(r.field); }                          \
  }

// Declaration order; the text form follows it.
const std::array<Member, 26> kMembers = {
    VANTORINE_UINT_MEMBER("version", version),
    VANTORINE_UINT_MEMBER("encoderInstance", encoder_instance),
    Member{"encoderStartReason",
           [](std::string& out, const ResetDiagnostics& r) {
             append_json_string(out, encoder_start_reason_word(r.encoder_start_reason));
           },
           [](const ResetDiagnostics& r) {
             return nlohmann::json(encoder_start_reason_word(r.encoder_start_reason));
           }},
    VANTORINE_UINT_MEMBER("resetId", reset_id),
    Member{"resetReason",
           [](std::string& out, const ResetDiagnostics& r) {
             append_json_string(out, reset_reason_word(r.reset_reason));
           },
           [](const ResetDiagnostics& r) {
             return nlohmann::json(reset_reason_word(r.reset_reason));
           }},
    VANTORINE_UINT_MEMBER("queuePacketsBefore", queue_packets_before),
    VANTORINE_UINT_MEMBER("queueBytesBefore", queue_bytes_before),
    VANTORINE_FLOAT_MEMBER("queueOldestMs", queue_oldest_ms),
    VANTORINE_UINT_MEMBER("queuePacketLimit", queue_packet_limit),
    VANTORINE_UINT_MEMBER("queueByteLimit", queue_byte_limit),
    VANTORINE_UINT_MEMBER("encodedSampleBytes", encoded_sample_bytes),
    VANTORINE_UINT_MEMBER("droppedPackets", dropped_packets),
    VANTORINE_UINT_MEMBER("totalDroppedPackets", total_dropped_packets),
    VANTORINE_UINT_MEMBER("overflowCount", overflow_count),
    VANTORINE_UINT_MEMBER("coalescedOverflows", coalesced_overflows),
    VANTORINE_UINT_MEMBER("skippedUntilKeyframe", skipped_until_keyframe),
    VANTORINE_FLOAT_MEMBER("resyncWaitMs", resync_wait_ms),
    VANTORINE_UINT_MEMBER("triggerOutputSeq", trigger_output_seq),
    VANTORINE_UINT_MEMBER("outputSeq", output_seq),
    VANTORINE_UINT_MEMBER("packetSequence", packet_sequence),
    VANTORINE_UINT_MEMBER("mediaEpoch", media_epoch),
    VANTORINE_UINT_MEMBER("inFlight", in_flight),
    VANTORINE_FLOAT_MEMBER("dequeueGapMs", dequeue_gap_ms),
    VANTORINE_FLOAT_MEMBER("sourceMs", source_ms),
    VANTORINE_FLOAT_MEMBER("nv12Ms", nv12_ms),
    VANTORINE_FLOAT_MEMBER("encodeMs", encode_ms),
};

#undef VANTORINE_UINT_MEMBER
#undef VANTORINE_FLOAT_MEMBER

// Indices into kMembers in ascending byte order of the keys.
const std::array<std::size_t, 26>& sorted_member_order() {
  static const std::array<std::size_t, 26> order = [] {
    std::array<std::size_t, 26> indices{};
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    // The keys are compared bytewise, so uppercase sorts before lowercase: "encodeMs" precedes
    // "encodedSampleBytes" because 'M' (0x4D) is below 'd' (0x64). "coalescedOverflows" comes
    // first and "version" last.
    std::sort(indices.begin(), indices.end(),
              [](std::size_t a, std::size_t b) { return kMembers[a].key < kMembers[b].key; });
    return indices;
  }();
  return order;
}

void append_member(std::string& out, const Member& member, const ResetDiagnostics& record) {
  // Callers push '{' before the first member, so out is never empty here. The brace marks the
  // first member, which takes no comma, and every later member is preceded by one.
  if (out.back() != '{') out.push_back(',');
  append_json_string(out, member.key);
  out.push_back(':');
  member.write(out, record);
}

}  // namespace

std::string_view encoder_start_reason_word(EncoderStartReason reason) {
  const auto index = static_cast<std::size_t>(reason);
  // A number past the table, for example 9 cast to the enum, is written as the first word
  // ("unspecified") rather than indexing out of range.
  return index < kStartReasonWords.size() ? kStartReasonWords[index] : kStartReasonWords[0];
}

std::optional<EncoderStartReason> encoder_start_reason_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kStartReasonWords.size(); ++i) {
    // Returns the first matching position, so only the six listed words parse; any other text
    // gives nothing.
    if (kStartReasonWords[i] == word) return static_cast<EncoderStartReason>(i);
  }
  return std::nullopt;
}

std::string_view reset_reason_word(ResetReason reason) {
  const auto index = static_cast<std::size_t>(reason);
  return index < kResetReasonWords.size() ? kResetReasonWords[index] : kResetReasonWords[0];
}

std::optional<ResetReason> reset_reason_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kResetReasonWords.size(); ++i) {
    if (kResetReasonWords[i] == word) return static_cast<ResetReason>(i);
  }
  return std::nullopt;
}

std::string reset_diagnostics_json(const ResetDiagnostics& record) {
  std::string out;
  // The reserve only sets capacity; a longer record still grows the string.
  out.reserve(700);
  out.push_back('{');
  for (const Member& member : kMembers) append_member(out, member, record);
  out.push_back('}');
  return out;
}

std::string reset_diagnostics_sorted_json(const ResetDiagnostics& record) {
  std::string out;
  out.reserve(700);
  out.push_back('{');
  // Uses the same member writers as the declaration-order form, so the two texts differ only in
  // member order.
  for (std::size_t index : sorted_member_order()) append_member(out, kMembers[index], record);
  out.push_back('}');
  return out;
}

nlohmann::json reset_diagnostics_value(const ResetDiagnostics& record) {
  nlohmann::json value = nlohmann::json::object();
  // The object stores its keys in sorted order, so a dump of this value lists them as the sorted
  // text does, with null in place of non-finite durations.
  for (const Member& member : kMembers) value[std::string(member.key)] = member.value(record);
  return value;
}

}  // namespace vantorine
