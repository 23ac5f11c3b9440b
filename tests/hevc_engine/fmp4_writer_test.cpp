/*
 * Checks the HEVC-to-fragmented-MP4 path byte for byte. build_hevc_decoder_config turns VPS, SPS
 * and PPS into a decoder configuration record, and hevc_codec_string reads a codec string from
 * that record's first 13 bytes. build_init_segment wraps the record in an ftyp and moov init
 * segment, and append_media_segment_head writes a moof and mdat header for one sample. The
 * record's expected bytes are reused inside the expected init segment, so both tests move together
 * when the record changes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "hevc_engine/fmp4_boxes.h"
#include "hevc_engine/hevc_decoder_config.h"
#include "hevc_engine/video_packet.h"
#include "hex_bytes.h"
#include "parameter_sets.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using testing::hex_bytes;
using testing::kPps;
using testing::kSps;
using testing::kVps;

// Expected record for kVps, kSps and kPps. The SPS array still holds its 00 00 03 sequences, so
// the parameter sets are stored as passed in.
const char* const kDecoderConfig =
    "01 | 01 60 00 00 00 B0 00 00 00 00 00 5D | F0 00 FC FD F8 F8 00 00 1B 03"
    "| A0 00 01 00 04 40 01 0C 01"
    "| A1 00 01 00 18 42 01 01 01 60 00 00 03 00 B0 00 00 03 00 00 03 00 5D A0 02 80 80 2D 16"
    "| A2 00 01 00 07 44 01 C1 72 B4 62 40";

TEST(HevcDecoderConfig, ProfileBytesUnescapedArraysAsInTheStream) {
  const auto record = build_hevc_decoder_config(hex_bytes(kVps), hex_bytes(kSps), hex_bytes(kPps));
  ASSERT_TRUE(record) << record.error_text();
  EXPECT_EQ(*record, hex_bytes(kDecoderConfig));
}

TEST(HevcDecoderConfig, Refusals) {
  // 2-byte header plus 12 bytes, of which one is an emulation prevention byte: 11 remain.
  const auto short_sps = build_hevc_decoder_config(
      hex_bytes(kVps), hex_bytes("42 01 01 01 60 00 00 03 00 B0 00 00 00 5D"), hex_bytes(kPps));
  ASSERT_FALSE(short_sps);
  EXPECT_EQ(short_sps.error_text(), "HEVC 参数集过短");
  // An empty SPS is refused as well.
  EXPECT_FALSE(build_hevc_decoder_config(hex_bytes(kVps), {}, hex_bytes(kPps)));

  // The PPS is grown to 65,536 bytes, one past what a 16-bit length field can hold, so it must be
  // refused; cut back to 65,535 it is accepted.
  std::vector<std::uint8_t> huge_pps = hex_bytes(kPps);
  huge_pps.resize(65'536, 0x55);
  const auto too_long = build_hevc_decoder_config(hex_bytes(kVps), hex_bytes(kSps), huge_pps);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error_text(), "HEVC 参数集过长");
  huge_pps.resize(65'535);
  const auto longest = build_hevc_decoder_config(hex_bytes(kVps), hex_bytes(kSps), huge_pps);
  ASSERT_TRUE(longest);
  // 66 is the record without its PPS payload: the 73 bytes of kDecoderConfig minus the 7 PPS
  // bytes. The PPS array starts at byte 61 (73 − 12), and its length field now reads FF FF =
  // 65,535.
  ASSERT_EQ(longest->size(), 66u + 65'535u);
  EXPECT_EQ(std::vector<std::uint8_t>(longest->begin() + 61, longest->begin() + 68),
            hex_bytes("A2 00 01 FF FF 44 01"));
}

TEST(HevcCodecString, FromTheRecordBytes) {
  struct Case {
    const char* record;  // bytes 0..12 of a record
    const char* text;
  };
  // The 13th byte, the level, is printed in decimal after L or H: 0x7B gives L123, 0x5D gives L93,
  // and 0x99 with the high-tier case gives H153.
  const Case cases[] = {
      {"01 01 60 00 00 00 B0 00 00 00 00 00 7B", "hvc1.1.6.L123.B0"},
      {"01 01 60 00 00 00 B0 00 00 00 00 00 5D", "hvc1.1.6.L93.B0"},
      // Main 10, high tier, profile space 1, every constraint byte kept up to the last non-zero.
      {"01 62 20 00 00 00 90 00 00 00 00 01 99", "hvc1.A2.4.H153.90.00.00.00.00.01"},
      {"01 C1 00 00 00 00 00 00 00 00 00 00 00", "hvc1.C1.0.L0"},
      {"01 81 FF FF FF FF 00 00 00 00 00 00 5A", "hvc1.B1.FFFFFFFF.L90"},
      {"01 01 00 00 00 01 00 00 00 00 00 00 5A", "hvc1.1.80000000.L90"},
  };
  for (const Case& c : cases) {
    const auto text = hevc_codec_string(hex_bytes(c.record));
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
  }
  // Twelve bytes, one short of the 13 the string is read from, is refused.
  const auto short_record = hevc_codec_string(hex_bytes("01 01 60 00 00 00 B0 00 00 00 00 00"));
  ASSERT_FALSE(short_record);
  EXPECT_EQ(short_record.error_text(), "hvcC 过短");
}

// Fixed-point identity matrix used by mvhd and tkhd: 0x00010000 is 1.0 in 16.16 and 0x40000000 is
// 1.0 in 2.30.
const char* const kMatrix =
    "00010000 00000000 00000000 00000000 00010000 00000000 00000000 "
    "00000000 40000000";

std::vector<std::uint8_t> expected_init_segment() {
  std::string hex;
  hex += "0000001C 'ftyp' 'iso6' 00000001 'iso6' 'mp41' 'hvc1'";
  hex += "0000029B 'moov'";
  hex += "  0000006C 'mvhd' 00000000 00000000 00000000 00007530 00000000 00010000 0100 Z10 ";
  hex += kMatrix;
  hex += " Z24 00000002";
  hex += "  000001FF 'trak'";
  hex += "    0000005C 'tkhd' 00000007 00000000 00000000 00000001 Z24 ";
  hex += kMatrix;
  // 640 and 360 as 16.16 fixed-point track width and height.
  hex += "    02800000 01680000";
  hex += "    0000019B 'mdia'";
  hex += "      00000020 'mdhd' 00000000 00000000 00000000 00007530 00000000 55C4 0000";
  hex += "      00000030 'hdlr' 00000000 00000000 'vide' Z12 'Vantorine Video' 00";
  hex += "      00000143 'minf'";
  hex += "        00000014 'vmhd' 00000001 Z8";
  hex += "        00000024 'dinf' 0000001C 'dref' 00000000 00000001 0000000C 'url ' 00000001";
  hex += "        00000103 'stbl'";
  hex += "          000000B7 'stsd' 00000000 00000001";
  // 0280 and 0168 are 640 and 360 again, here as plain 16-bit sample entry width and height.
  hex +=
      "            000000A7 'hvc1' Z6 0001 Z16 0280 0168 00480000 00480000 Z4 0001 Z32 0018 FFFF";
  // 0x51 = 81 is the 8-byte box header plus the 73-byte record.
  hex += "              00000051 'hvcC' ";
  hex += kDecoderConfig;
  // Sample tables stay empty; the samples arrive in fragments, which the trex box below gives
  // defaults for.
  hex += "          00000010 'stts' 00000000 00000000";
  hex += "          00000010 'stsc' 00000000 00000000";
  hex += "          00000014 'stsz' 00000000 00000000 00000000";
  hex += "          00000010 'stco' 00000000 00000000";
  hex += "  00000028 'mvex' 00000020 'trex' 00000000 00000001 00000001 00000000 00000000 00000000";
  return hex_bytes(hex);
}

TEST(InitSegment, EveryBoxAndField) {
  const auto init = build_init_segment(640, 360, 30, hex_bytes(kDecoderConfig));
  // 695 is the 28-byte ftyp (0x1C) plus the 667-byte moov (0x29B).
  EXPECT_EQ(init.size(), 695u);
  const auto expected = expected_init_segment();
  EXPECT_EQ(init, expected) << testing::first_difference(init, expected);
}

TEST(MediaSegment, MoofAndMdatHeader) {
  std::vector<std::uint8_t> out;
  // The arguments show up as mfhd sequence 2, tfdt decode time 0x3E8 = 1000, trun duration 1000
  // and sample size 0x0A = 10; false gives sample flags 01010000.
  append_media_segment_head(out, 2, 1000, 1000, 10, false);
  // The trun data offset 0x6C = 108 is the 100-byte moof plus the 8-byte mdat header, so it points
  // at the first sample byte; the mdat size 0x12 = 18 is 8 + 10.
  EXPECT_EQ(out, hex_bytes("00000064 'moof' 00000010 'mfhd' 00000000 00000002"
                           "  0000004C 'traf' 00000010 'tfhd' 00020000 00000001"
                           "    00000014 'tfdt' 01000000 00000000 000003E8"
                           "    00000020 'trun' 00000701 00000001 0000006C 000003E8 0000000A"
                           "      01010000"
                           "00000012 'mdat'"));
  out.clear();
  // A decode time of 2^32 only fits because tfdt is written as version 1 with a 64-bit field. A
  // zero-size sample leaves a bare 8-byte mdat, so the total is 100 + 8 = 108.
  append_media_segment_head(out, 1, 0x1'0000'0000ull, 3000, 0, true);
  EXPECT_EQ(out.size(), 108u);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 60, out.begin() + 68),
            hex_bytes("00000001 00000000"));  // 64-bit decode time
  // true gives sample flags 02000000, and the mdat size is just its 8-byte header.
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 96, out.end()),
            hex_bytes("02000000 00000008 'mdat'"));
}

}  // namespace
}  // namespace vantorine
