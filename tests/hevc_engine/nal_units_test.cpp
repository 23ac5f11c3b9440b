/*
 * Tests the Annex-B helpers: split_nal_units, which cuts a byte stream at 3- and 4-byte start
 * codes, and remove_emulation_prevention. The table test writes each stream and its expected units
 * in hex, runs them through split and compares owned copies, so a failure names its case. A second
 * test checks that the units point into the stream rather than into copies of it.
 */
#include "hevc_engine/nal_units.h"

#include <gtest/gtest.h>

#include "hex_bytes.h"

namespace vantorine {
namespace {

using testing::hex_bytes;

// Copies each unit out because the stream is local to this function, and the views would dangle
// once it returns.
std::vector<std::vector<std::uint8_t>> split(std::string_view hex) {
  const auto stream = hex_bytes(hex);
  std::vector<std::vector<std::uint8_t>> units;
  for (ByteView unit : split_nal_units(stream)) units.emplace_back(unit.begin(), unit.end());
  return units;
}

TEST(SplitNalUnits, StartCodesAndTrailingZeros) {
  struct Case {
    const char* name;
    const char* stream;
    std::vector<const char*> units;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"no start code", "40 01 0C 00 00 02", {}},
      {"bytes before the first start code are ignored", "AA BB 00 00 01 40 01", {"40 01"}},
      {"3- and 4-byte start codes in one sample",
       "00 00 00 01 40 01 00 00 01 42 01 02",
       {"40 01", "42 01 02"}},
      {"zeros before the next start code leave the unit",
       "00 00 01 26 01 AF 00 00 00 00 00 01 02 01",
       {"26 01 AF", "02 01"}},
      {"trailing zeros at the end are trimmed", "00 00 01 26 01 AF 00 00", {"26 01 AF"}},
      {"a unit of zeros only is dropped", "00 00 01 00 00 00 00 01 40 01", {"40 01"}},
      {"back-to-back start codes give no empty unit", "00 00 01 00 00 01 44 01", {"44 01"}},
      {"a start code at the very end", "00 00 01 46 01 50 00 00 01", {"46 01 50"}},
      {"00 00 02 and 00 00 03 are data",
       "00 00 01 28 01 00 00 03 01 00 00 02",
       {"28 01 00 00 03 01 00 00 02"}},
      {"a one-byte unit is kept", "00 00 01 4E 00 00 01 02 01", {"4E", "02 01"}},
      {"a 4-byte code right at the start", "00 00 00 01 02", {"02"}},
  };
  // Each case's name is streamed into the failure message, so a mismatch says which layout broke.
  for (const Case& c : cases) {
    std::vector<std::vector<std::uint8_t>> expected;
    for (const char* unit : c.units) expected.push_back(hex_bytes(unit));
    EXPECT_EQ(split(c.stream), expected) << c.name;
  }
}

TEST(SplitNalUnits, UnitsAreViewsIntoTheStream) {
  const auto stream = hex_bytes("00 00 00 01 40 01 00 00 01 42 01");
  const auto units = split_nal_units(stream);
  ASSERT_EQ(units.size(), 2u);
  // In this stream the 4-byte code fills offsets 0 to 3, so 40 01 starts at 4; the 3-byte code
  // after it fills 6 to 8, so 42 01 starts at 9.
  EXPECT_EQ(units[0].data(), stream.data() + 4);
  EXPECT_EQ(units[1].data(), stream.data() + 9);
}

TEST(RemoveEmulationPrevention, DropsThe03AfterTwoZerosOnly) {
  EXPECT_EQ(remove_emulation_prevention(hex_bytes("01 00 00 03 00 B0 00 00 03 03")),
            hex_bytes("01 00 00 00 B0 00 00 03"));
  // The zero count restarts after a removed byte: 00 00 03 00 03 keeps the second 03.
  EXPECT_EQ(remove_emulation_prevention(hex_bytes("00 00 03 00 03")), hex_bytes("00 00 00 03"));
  // The single zero before the first 03 is too few, so that 03 stays; 00 00 00 03 ends in two
  // zeros, so its 03 is removed.
  EXPECT_EQ(remove_emulation_prevention(hex_bytes("00 03 00 00 00 03 01")),
            hex_bytes("00 03 00 00 00 01"));
}

}  // namespace
}  // namespace vantorine
