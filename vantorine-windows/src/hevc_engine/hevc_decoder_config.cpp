/*
 * Builds the hvcC record from a VPS, SPS and PPS, and turns such a record back into a browser
 * codec string. The builder copies twelve profile, tier and level bytes out of the SPS payload and
 * places them at record offsets 1 to 12. It then adds the fixed fields and one array per unit.
 * hevc_codec_string reads that same span back, so the two functions must agree on where those
 * bytes sit.
 */
#include "hevc_engine/hevc_decoder_config.h"

#include <array>

namespace vantorine {

namespace {

constexpr std::size_t kMaxArrayUnit = 0xFFFF;

// No minimum spatial segmentation, no parallelism, 4:2:0, 8-bit luma and chroma, no average
// frame rate, the 1B byte (temporal layers, nesting, 4-byte NAL lengths), then three arrays.
constexpr std::array<std::uint8_t, 10> kFixedFields = {0xF0, 0x00, 0xFC, 0xFD, 0xF8,
                                                       0xF8, 0x00, 0x00, 0x1B, 0x03};

// Each array holds exactly one unit: the type with the completeness bit set, a big-endian count of
// 1, a big-endian 16-bit length, then the unit bytes. A length above 0xFFFF would be truncated, so
// the caller refuses such units first.
void append_array(std::vector<std::uint8_t>& out, std::uint8_t type, ByteView unit) {
  out.push_back(static_cast<std::uint8_t>(0x80 | type));  // array completeness
  out.push_back(0x00);
  out.push_back(0x01);
  out.push_back(static_cast<std::uint8_t>(unit.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(unit.size()));
  out.insert(out.end(), unit.begin(), unit.end());
}

// Digits are gathered least significant first and written in reverse, padded with zeros to
// min_digits. For example, 0x6 with 1 gives "6" and 0x0B with 2 gives "0B".
void append_hex_digits(std::string& out, std::uint32_t value, int min_digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHex[value & 0x0F];
    value >>= 4;
  } while (value != 0);
  while (count < min_digits) digits[count++] = '0';
  while (count > 0) out.push_back(digits[--count]);
}

}  // namespace

Result<std::vector<std::uint8_t>> build_hevc_decoder_config(ByteView vps, ByteView sps,
                                                            ByteView pps) {
  // Skipping the two-byte NAL header leaves the payload. An SPS of two bytes or fewer becomes
  // empty and fails the length test below.
  const std::vector<std::uint8_t> rbsp =
      remove_emulation_prevention(sps.size() > 2 ? sps.subspan(2) : ByteView{});
  // Thirteen bytes are needed: rbsp[0], which is skipped, plus the twelve bytes copied into the
  // record.
  if (rbsp.size() < 13) return make_error("HEVC 参数集过短");
  if (vps.size() > kMaxArrayUnit || sps.size() > kMaxArrayUnit || pps.size() > kMaxArrayUnit) {
    return make_error("HEVC 参数集过长");
  }

  std::vector<std::uint8_t> record;
  // 23 bytes of header (1 version byte, 12 copied, 10 fixed) plus 5 header bytes per array.
  record.reserve(23 + 3 * 5 + vps.size() + sps.size() + pps.size());
  record.push_back(0x01);
  // Profile space, tier, profile, compatibility flags, constraint flags and level.
  record.insert(record.end(), rbsp.begin() + 1, rbsp.begin() + 13);
  record.insert(record.end(), kFixedFields.begin(), kFixedFields.end());
  append_array(record, kNalVps, vps);
  append_array(record, kNalSps, sps);
  append_array(record, kNalPps, pps);
  return record;
}

Result<std::string> hevc_codec_string(ByteView decoder_config) {
  // Byte 12, the level, is the last byte read, so 13 bytes are the minimum.
  if (decoder_config.size() <= 12) return make_error("hvcC 过短");
  const std::uint8_t b = decoder_config[1];
  std::string text = "hvc1.";
  static constexpr std::array<const char*, 4> kProfileSpace = {"", "A", "B", "C"};
  text += kProfileSpace[b >> 6];
  text += std::to_string(b & 0x1F);

  std::uint32_t flags = 0;
  // The compatibility flags are read big-endian from bytes 2 to 5 and then bit-reversed. For
  // example, 0x60000000 becomes 0x6, giving ".6".
  for (int i = 2; i <= 5; ++i) flags = (flags << 8) | decoder_config[i];
  std::uint32_t reversed = 0;
  for (int bit = 0; bit < 32; ++bit) {
    reversed = (reversed << 1) | (flags & 1);
    flags >>= 1;
  }
  text += '.';
  append_hex_digits(text, reversed, 1);

  text += '.';
  // Bit 0x20 of byte 1 selects tier H or L, followed by the level in decimal, e.g. "L123".
  text += (b & 0x20) ? 'H' : 'L';
  text += std::to_string(decoder_config[12]);

  // Trailing zero constraint bytes are left out. If all six are zero, none is written; if only
  // byte 6 is 0xB0, the text ends in ".B0".
  int last_constraint = 0;
  for (int i = 6; i <= 11; ++i) {
    if (decoder_config[i] != 0) last_constraint = i;
  }
  for (int i = 6; i <= last_constraint; ++i) {
    text += '.';
    append_hex_digits(text, decoder_config[i], 2);
  }
  return text;
}

}  // namespace vantorine
