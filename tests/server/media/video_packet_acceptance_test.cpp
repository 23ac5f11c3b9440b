/*
 * Tests parse_video_packet on packets built by hand: a 4-byte big-endian header length, a header
 * given as a JSON object or array, then MP4 boxes. The helpers build boxes, write header objects
 * from sorted maps, and replace or remove single members, so each case differs from a passing
 * packet in one spot. outcome reduces a result to "ok" or its error text, and each case is checked
 * against one of the expected texts below. The tests cover total size, header length, strict
 * header reading, picture parameters, reset diagnostics, box order and sizes, and which failing
 * step is reported first; the last test feeds in writer-produced sample packets.
 */
#include "server/media/video_packet_acceptance.h"

#include "server/support/sample_packets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vantorine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One expected error text per rejection step. Matching is exact, so changing the parser's wording
// fails these tests.
const std::string kSize = "HEVC 分片大小无效";
const std::string kHeaderLength = "HEVC 分片头无效";
const std::string kHeader = "HEVC 分片元数据无效";
const std::string kParameters = "HEVC 格式参数无效";
const std::string kDiagnostics = "HEVC 重同步诊断字段无效";
const std::string kStructure = "HEVC MP4 分片结构无效";
const std::string kBoxSize = "HEVC MP4 box 大小无效";
const std::string kTrailing = "HEVC 分片存在多余数据";

// Writes the value most significant byte first, e.g. 108 gives 00 00 00 6C, which is how the
// packet length and box size fields are read.
void append_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The size field counts the 8 bytes of size and type plus the body, so box("moof", 92) is 100
// bytes with a size field of 100. The body is filled with 0xA5, and type must supply at least four
// characters.
Bytes box(const char* type, std::uint32_t body_size) {
  Bytes out;
  append_u32(out, 8 + body_size);
  out.insert(out.end(), type, type + 4);
  out.resize(out.size() + body_size, 0xA5);
  return out;
}

// Concatenates the parts in the order given, so the order of the boxes is set entirely by the
// caller.
Bytes boxes(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A reset packet's media: the init segment (ftyp, moov) followed by a fragment (moof, mdat), 5,840
// bytes in all.
Bytes reset_boxes() {
  return boxes({box("ftyp", 16), box("moov", 700), box("moof", 92), box("mdat", 5000)});
}
// A plain packet's media, a fragment only: a 100-byte moof and a 3,008-byte mdat.
Bytes plain_boxes() {
  return boxes({box("moof", 92), box("mdat", 3000)});
}

// A JSON object written from a key/value map in ascending key order (values are JSON texts).
std::string object_text(const std::map<std::string, std::string>& members) {
  // std::map iterates in ascending key order, so the output is always sorted. Values are inserted
  // raw, so string values must carry their own quotes. A comma goes before every member after the
  // first, because out is longer than "{" by then.
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ',';
    out += '"' + key + "\":" + value;
  }
  return out + '}';
}

// A set of 26 diagnostics members that passes. The array form later in this file lists the same 26
// values positionally.
std::map<std::string, std::string> good_diagnostics() {
  return {{"version", "1"},
          {"encoderInstance", "3"},
          {"encoderStartReason", "\"stream-begin\""},
          {"resetId", "1"},
          {"resetReason", "\"encoder-start\""},
          {"queuePacketsBefore", "0"},
          {"queueBytesBefore", "0"},
          {"queueOldestMs", "0.0"},
          {"queuePacketLimit", "7"},
          {"queueByteLimit", "8388608"},
          {"encodedSampleBytes", "0"},
          {"droppedPackets", "0"},
          {"totalDroppedPackets", "0"},
          {"overflowCount", "0"},
          {"coalescedOverflows", "0"},
          {"skippedUntilKeyframe", "0"},
          {"resyncWaitMs", "12.5"},
          {"triggerOutputSeq", "0"},
          {"outputSeq", "0"},
          {"packetSequence", "1"},
          {"mediaEpoch", "1700000000000"},
          {"inFlight", "1"},
          {"dequeueGapMs", "0.0"},
          {"sourceMs", "1.25"},
          {"nv12Ms", "2.0"},
          {"encodeMs", "8.75"}};
}

// Eight members that pass every check. Diagnostics are added only for a reset header, because
// diagnostics on a non-reset header are refused.
std::map<std::string, std::string> good_header(bool reset) {
  std::map<std::string, std::string> header{{"bitrate", "2000000"},
                                            {"codec", "\"hvc1.1.6.L123.B0\""},
                                            {"fps", "30"},
                                            {"hardware", "true"},
                                            {"height", "720"},
                                            {"mediaEpoch", "1700000000000"},
                                            {"reset", reset ? "true" : "false"},
                                            {"width", "1280"}};
  if (reset) header["diagnostics"] = object_text(good_diagnostics());
  return header;
}

// The length field covers only the header text; the media follows directly and runs to the end of
// the packet.
Bytes packet(const std::string& header, const Bytes& media) {
  Bytes out;
  append_u32(out, static_cast<std::uint32_t>(header.size()));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), media.begin(), media.end());
  return out;
}

// Turns a result into one comparable string: "ok" on success, otherwise the parser's error text.
std::string outcome(const Bytes& bytes) {
  auto result = parse_video_packet(bytes);
  return result ? "ok" : result.error_text();
}

// Header members replaced (a value of "" removes the member).
std::string header_with(bool reset, const std::map<std::string, std::string>& changes) {
  // An empty value means "remove", so a member cannot be set to an empty text with this helper.
  auto header = good_header(reset);
  for (const auto& [key, value] : changes) {
    if (value.empty())
      header.erase(key);
    else
      header[key] = value;
  }
  return object_text(header);
}

// Changes one diagnostics member (an empty value removes it) and nests the result in an otherwise
// passing reset header.
std::string diagnostics_with(const std::string& key, const std::string& value) {
  auto diagnostics = good_diagnostics();
  if (value.empty())
    diagnostics.erase(key);
  else
    diagnostics[key] = value;
  return header_with(true, {{"diagnostics", object_text(diagnostics)}});
}

// Checks that the accepted media is a view into the caller's bytes, starting right after the
// length field and header, not a copy.
TEST(VideoPacketAcceptance, AcceptsAndHandsOutTheMediaAsAViewIntoThePacket) {
  for (bool reset : {true, false}) {
    const Bytes media = reset ? reset_boxes() : plain_boxes();
    const std::string header = object_text(good_header(reset));
    const Bytes bytes = packet(header, media);
    auto accepted = parse_video_packet(bytes);
    ASSERT_TRUE(accepted) << accepted.error_text();
    EXPECT_EQ(accepted->media.data(), bytes.data() + 4 + header.size());
    EXPECT_EQ(accepted->media.size(), bytes.size() - 4 - header.size());
    // The first box's type sits at bytes 4 to 7 of the media, after its size field.
    EXPECT_EQ(std::memcmp(accepted->media.data() + 4, reset ? "ftyp" : "moof", 4), 0);
    EXPECT_EQ(accepted->header.reset, reset);
    EXPECT_EQ(accepted->header.codec, "hvc1.1.6.L123.B0");
    EXPECT_EQ(accepted->header.width, 1280u);
    EXPECT_EQ(accepted->header.height, 720u);
    EXPECT_EQ(accepted->header.fps, 30u);
    EXPECT_EQ(accepted->header.bitrate, 2000000u);
    EXPECT_EQ(accepted->header.media_epoch, std::optional<std::uint64_t>(1700000000000));
    EXPECT_EQ(accepted->header.diagnostics.has_value(), reset);
    if (reset) {
      EXPECT_EQ(accepted->header.diagnostics->encoder_start_reason,
                EncoderStartReason::StreamBegin);
      EXPECT_EQ(accepted->header.diagnostics->queue_byte_limit, 8388608u);
      EXPECT_EQ(accepted->header.diagnostics->encode_ms, 8.75);
    }
  }
}

// Three bytes cannot hold the length field, so the size step fails. With exactly 4 bytes, the
// declared header length of 2 exceeds the 0 bytes that follow.
TEST(VideoPacketAcceptance, TotalSizeAndHeaderLength) {
  EXPECT_EQ(outcome(Bytes(3, 0)), kSize);
  EXPECT_EQ(outcome(Bytes{0, 0, 0, 2}), kHeaderLength);  // 4 bytes: size passes, nothing follows

  // Exactly 8 MiB passes the size step (the header length then decides); one byte more does not.
  Bytes largest(8'388'608, 0);
  // This all-zero packet declares a header length of 0, which the length step refuses.
  EXPECT_EQ(outcome(largest), kHeaderLength);
  largest.push_back(0);
  EXPECT_EQ(outcome(largest), kSize);

  // Builds a packet with the given length field, padded with spaces to total bytes. The spaces are
  // never valid media, so only the length decision is under test.
  auto with_length = [](std::uint32_t length, std::size_t total) {
    Bytes bytes;
    append_u32(bytes, length);
    bytes.resize(total, ' ');
    return bytes;
  };
  // Lengths of 1 and of 4,097 are refused at the length step. A header of 96 in a 100-byte packet
  // leaves no byte for media and is refused too.
  EXPECT_EQ(outcome(with_length(1, 100)), kHeaderLength);
  EXPECT_EQ(outcome(with_length(4097, 5000)), kHeaderLength);
  EXPECT_EQ(outcome(with_length(96, 100)), kHeaderLength);  // H + 4 = L
  EXPECT_EQ(outcome(with_length(0xFFFFFFFF, 100)), kHeaderLength);
  // A header length of exactly 4,096 with a longer packet passes the length check; the blanks
  // then fail as a header.
  EXPECT_EQ(outcome(with_length(4096, 5000)), kHeader);
}

// Surrounding white space is accepted when the declared length covers it.
TEST(VideoPacketAcceptance, HeaderIsReadStrictly) {
  const Bytes media = plain_boxes();
  const std::string good = object_text(good_header(false));
  // Padded with white space up to its length: read.
  EXPECT_EQ(outcome(packet(" \t\r\n" + good + "    ", media)), "ok");

  struct Case {
    const char* name;
    std::string header;
  };
  // Every fault in this list gives the same header error text, whether it is a syntax fault, a
  // wrong type, a missing member or a value too large for its integer width. By contrast, 65536
  // for width fails here on type width, while 8193 passes reading and fails later as a parameter.
  const std::vector<Case> refused{
      {"trailing comma", good.substr(0, good.size() - 1) + ",}"},
      {"unknown key", header_with(false, {{"language", "\"zh\""}})},
      {"float fps", header_with(false, {{"fps", "30.0"}})},
      {"exponent width", header_with(false, {{"width", "1e3"}})},
      {"negative height", header_with(false, {{"height", "-720"}})},
      {"width beyond 16 bits", header_with(false, {{"width", "65536"}})},
      {"fps beyond 8 bits", header_with(false, {{"fps", "256"}})},
      {"bitrate beyond 32 bits", header_with(false, {{"bitrate", "4294967296"}})},
      {"epoch beyond 64 bits", header_with(false, {{"mediaEpoch", "18446744073709551616"}})},
      {"missing codec", header_with(false, {{"codec", ""}})},
      {"missing hardware", header_with(false, {{"hardware", ""}})},
      {"reset as number", header_with(false, {{"reset", "0"}})},
      {"codec as number", header_with(false, {{"codec", "1"}})},
      {"duplicate key", good.substr(0, good.size() - 1) + ",\"fps\":30}"},
      {"two values", good + good},
      {"blank", std::string(20, ' ')},
      {"a string", "\"hvc1\""},
      {"array too short", "[false,\"hvc1.1\",1280,720,30,2000000]"},
      {"array too long", "[false,\"hvc1.1\",1280,720,30,2000000,true,null,null,1]"},
      {"diagnostics not an object", header_with(true, {{"diagnostics", "7"}})},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(outcome(packet(c.header, media)), kHeader) << c.name;
  }

  // Optional members: absent or null give none; the array form may leave them off.
  EXPECT_EQ(outcome(packet(header_with(false, {{"mediaEpoch", ""}}), media)), "ok");
  EXPECT_EQ(
      outcome(packet(header_with(false, {{"mediaEpoch", "null"}, {"diagnostics", "null"}}), media)),
      "ok");
  // In the array form, seven positional values are required and the two trailing optional slots
  // may be dropped or given as 5 and null. Six or ten values are refused.
  EXPECT_EQ(outcome(packet("[false,\"hvc1.1\",1280,720,30,2000000,true]", media)), "ok");
  EXPECT_EQ(outcome(packet("[false,\"hvc1.1\",1280,720,30,2000000,true,5,null]", media)), "ok");
  EXPECT_EQ(outcome(packet("[true,\"hvc1.1\",1280,720,30,2000000,true]", reset_boxes())), "ok");
}

// Codec must start with lowercase "hvc1." and may then hold up to 75 further characters (80 bytes
// in all), including uppercase letters and dots. Hyphens, underscores, spaces, a non-ASCII escape,
// an uppercase prefix and a "hev1" prefix are refused.
TEST(VideoPacketAcceptance, CodecTextAndPictureParameters) {
  const Bytes media = plain_boxes();
  auto with = [&](const std::string& key, const std::string& value) {
    return outcome(packet(header_with(false, {{key, value}}), media));
  };
  EXPECT_EQ(with("codec", "\"hvc1.\""), "ok");
  EXPECT_EQ(with("codec", "\"hvc1.A1.6.L93.B0\""), "ok");
  EXPECT_EQ(with("codec", "\"hvc1." + std::string(75, '1') + "\""), "ok");  // 80 bytes
  for (const std::string& codec : std::vector<std::string>{
           "\"hvc1\"", "\"HVC1.1.6\"", "\"hvc1.1-6\"", "\"hvc1.1_6\"", "\"hvc1.1 6\"",
           "\"hvc1." + std::string(76, '1') + "\"", "\"hev1.1.6\"", "\"hvc1.\\u00e9\""}) {
    EXPECT_EQ(with("codec", codec), kParameters) << codec;
  }
  // Each value lies one step outside its range: width and height 2 to 8192, fps 1 to 60, bitrate
  // 800,000 to 16,000,000.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"width", "1"},
                                                        {"width", "8193"},
                                                        {"height", "1"},
                                                        {"height", "8193"},
                                                        {"fps", "0"},
                                                        {"fps", "61"},
                                                        {"bitrate", "799999"},
                                                        {"bitrate", "16000001"}}) {
    EXPECT_EQ(with(key, value), kParameters) << key << "=" << value;
  }
  // The matching inner edges of the same ranges, each accepted.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"width", "8192"},
                                                        {"height", "8192"},
                                                        {"width", "2"},
                                                        {"fps", "60"},
                                                        {"fps", "1"},
                                                        {"bitrate", "800000"},
                                                        {"bitrate", "16000000"},
                                                        // The software encoder's packets.
                                                        {"hardware", "false"}}) {
    EXPECT_EQ(with(key, value), "ok") << key << "=" << value;
  }
}

// A wrong type, a missing or unknown key, an unknown reason text or a number too large for its
// type gives the header error. A value of the right type but out of range gives the diagnostics
// error instead.
TEST(VideoPacketAcceptance, ResetDiagnosticsReadingAndBounds) {
  const Bytes media = reset_boxes();
  auto diag = [&](const std::string& key, const std::string& value) {
    return outcome(packet(diagnostics_with(key, value), media));
  };
  // Reading: every key exactly once, each with its type.
  EXPECT_EQ(diag("version", ""), kHeader);
  EXPECT_EQ(diag("language", "\"zh\""), kHeader);
  EXPECT_EQ(diag("version", "256"), kHeader);
  EXPECT_EQ(diag("packetSequence", "4294967296"), kHeader);
  EXPECT_EQ(diag("resetReason", "\"overflow\""), kHeader);
  EXPECT_EQ(diag("encoderStartReason", "1"), kHeader);
  EXPECT_EQ(diag("sourceMs", "\"1\""), kHeader);
  EXPECT_EQ(diag("outputSeq", "1.0"), kHeader);
  // 1e400 cannot be held as a double, so reading fails, while the integer 3 is accepted for a time
  // field.
  EXPECT_EQ(diag("sourceMs", "1e400"), kHeader);
  EXPECT_EQ(diag("sourceMs", "3"), "ok");  // any JSON number is a time

  // Bounds, each one step outside and one step inside.
  const std::vector<std::tuple<std::string, std::string, std::string>> bounds{
      {"version", "2", kDiagnostics},
      {"outputSeq", "9007199254740992", kDiagnostics},
      {"outputSeq", "9007199254740991", "ok"},
      {"mediaEpoch", "9007199254740992", kDiagnostics},
      {"resetId", "18446744073709551615", kDiagnostics},
      {"sourceMs", "-0.001", kDiagnostics},
      {"sourceMs", "-0.0", "ok"},
      {"encodeMs", "86400000.0", "ok"},
      {"encodeMs", "86400000.5", kDiagnostics},
      {"queuePacketLimit", "10001", kDiagnostics},
      {"queuePacketLimit", "10000", "ok"},
      {"inFlight", "10001", kDiagnostics},
      {"queueBytesBefore", "134217729", kDiagnostics},
      {"encodedSampleBytes", "134217728", "ok"},
      // No bound beyond the type.
      {"packetSequence", "4294967295", "ok"},
  };
  // The bounds shown: version must be 1; outputSeq and mediaEpoch go up to 9,007,199,254,740,991;
  // times run from -0.0 to 86,400,000; queuePacketLimit and inFlight are capped at 10,000; byte
  // counts are capped at 134,217,728. Note that mediaEpoch here has a tighter cap than the
  // header's own 64-bit mediaEpoch.
  for (const auto& [key, value, expected] : bounds) {
    EXPECT_EQ(diag(key, value), expected) << key << "=" << value;
  }

  // Diagnostics only with "reset" true; "reset" true without diagnostics passes.
  auto no_reset = good_header(false);
  // Diagnostics on a non-reset header pass reading but are refused with the diagnostics text.
  no_reset["diagnostics"] = object_text(good_diagnostics());
  EXPECT_EQ(outcome(packet(object_text(no_reset), plain_boxes())), kDiagnostics);
  EXPECT_EQ(outcome(packet(header_with(true, {{"diagnostics", ""}}), media)), "ok");

  // The array form of the 26 values, in declaration order.
  const std::string array =
      "[1,3,\"stream-begin\",1,\"encoder-start\",0,0,0.0,7,8388608,0,0,0,0,0,0,12.5,0,0,1,"
      "1700000000000,1,0.0,1.25,2.0,8.75]";
  // The same 26 values in array form are accepted.
  EXPECT_EQ(outcome(packet(header_with(true, {{"diagnostics", array}}), media)), "ok");
  // Dropping the last value (",8.75") leaves 25, and the array is refused at reading.
  EXPECT_EQ(
      outcome(packet(header_with(true, {{"diagnostics", array.substr(0, array.size() - 6) + "]"}}),
                     media)),
      kHeader);
}

// A reset packet needs ftyp and moov before moof, and a plain packet must not carry them. Bytes
// left after mdat give the trailing error, and an mdat needs at least one body byte.
TEST(VideoPacketAcceptance, BoxOrderSizesAndTrailingBytes) {
  const std::string reset = object_text(good_header(true));
  const std::string plain = object_text(good_header(false));
  const std::vector<std::tuple<const char*, std::string, Bytes, std::string>> cases{
      {"moof before moov", reset,
       boxes({box("ftyp", 16), box("moof", 92), box("moov", 700), box("mdat", 10)}), kStructure},
      {"reset without init segment", reset, plain_boxes(), kStructure},
      {"plain with init segment", plain, reset_boxes(), kStructure},
      {"mdat missing", plain, box("moof", 92), kStructure},
      {"fewer than 8 bytes left", plain, boxes({box("moof", 92), Bytes{0, 0, 0, 9, 'm', 'd', 'a'}}),
       kStructure},
      {"one byte after mdat", plain, boxes({plain_boxes(), Bytes{0}}), kTrailing},
      {"a box after mdat", plain, boxes({plain_boxes(), box("moof", 1)}), kTrailing},
      {"empty mdat", plain, boxes({box("moof", 92), box("mdat", 0)}), kBoxSize},
      {"mdat of 9 bytes", plain, boxes({box("moof", 92), box("mdat", 1)}), "ok"},
  };
  for (const auto& [name, header, media, expected] : cases) {
    EXPECT_EQ(outcome(packet(header, media)), expected) << name;
  }

  // Size fields that lie: 64-bit form, "to the end", beyond the remaining bytes.
  for (std::uint32_t size : {0u, 1u, 8u, 101u, 0xFFFFFFFFu}) {
    Bytes media = plain_boxes();
    media[0] = static_cast<std::uint8_t>(size >> 24);
    media[1] = static_cast<std::uint8_t>(size >> 16);
    media[2] = static_cast<std::uint8_t>(size >> 8);
    media[3] = static_cast<std::uint8_t>(size);
    const std::string expected = size == 101 ? kStructure : kBoxSize;
    EXPECT_EQ(outcome(packet(plain, media)), expected) << size;
  }
}

TEST(VideoPacketAcceptance, FirstFailingStepDecides) {
  // Bad codec, bad width and a packet too short for its boxes: the codec step comes first;
  // bad diagnostics with boxes of the wrong kind: the diagnostics step comes first.
  EXPECT_EQ(
      outcome(packet(header_with(true, {{"codec", "\"HVC1\""}, {"width", "1"}}), Bytes(3, 0))),
      kParameters);
  // The range check on diagnostics runs before the box structure check, so plain boxes under a
  // reset header go unreported here.
  EXPECT_EQ(outcome(packet(diagnostics_with("version", "2"), plain_boxes())), kDiagnostics);
}

}  // namespace
}  // namespace vantorine

namespace vantorine {
namespace {

// Sample packets from the writer, for both hardware settings: only the first is a reset packet
// carrying diagnostics, and each one's media ends exactly at the end of its packet.
TEST(VideoPacketAcceptance, AcceptsEveryPacketTheWriterProduces) {
  for (bool hardware : {true, false}) {
    const auto packets = testing::sample_video_packets(4, hardware);
    for (std::size_t index = 0; index < packets.size(); ++index) {
      auto accepted = parse_video_packet(packets[index]);
      ASSERT_TRUE(accepted) << accepted.error_text() << " packet " << index;
      EXPECT_EQ(accepted->header.reset, index == 0);
      EXPECT_EQ(accepted->header.hardware, hardware);
      EXPECT_EQ(accepted->header.diagnostics.has_value(), index == 0);
      EXPECT_EQ(accepted->header.media_epoch, std::optional<std::uint64_t>(1'700'000'000'000));
      EXPECT_EQ(accepted->media.data() + accepted->media.size(),
                packets[index].data() + packets[index].size());
    }
  }
}

}  // namespace
}  // namespace vantorine
