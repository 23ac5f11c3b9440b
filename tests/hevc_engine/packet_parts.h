/*
 * Takes a packet apart for assertions: a 4-byte big-endian header length, that many bytes of
 * header text, then top-level boxes that each begin with a 32-bit size and a 4-character type.
 * packet_parts reports layout faults as non-fatal test failures and returns whatever it could
 * read, and box_types lists the box types in order.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantorine::testing {

// A video packet taken apart: the header text and the top-level boxes.
struct PacketBox {
  std::string type;
  std::vector<std::uint8_t> bytes;  // the whole box
};
struct PacketParts {
  std::string header;
  std::vector<PacketBox> boxes;
};

// Reads four bytes, most significant first: 00 00 01 2C gives 300. The caller must have four bytes
// readable at the pointer.
inline std::uint32_t read_be32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         at[3];
}

inline PacketParts packet_parts(const std::vector<std::uint8_t>& packet) {
  PacketParts parts;
  if (packet.size() < 4) {
    ADD_FAILURE() << "packet of " << packet.size() << " bytes";
    return parts;
  }
  const std::uint32_t header_length = read_be32(packet.data());
  EXPECT_LE(4u + header_length, packet.size());
  parts.header.assign(packet.begin() + 4, packet.begin() + 4 + header_length);
  std::size_t at = 4 + header_length;
  while (at + 8 <= packet.size()) {
    const std::uint32_t size = read_be32(packet.data() + at);
    EXPECT_GE(size, 8u);
    EXPECT_LE(at + size, packet.size());
    // A size under 8 would not move past the box's own header, and a size of 0 would not move at
    // all, so the loop stops instead of spinning.
    if (size < 8 || at + size > packet.size()) break;
    parts.boxes.push_back({std::string(packet.begin() + at + 4, packet.begin() + at + 8),
                           {packet.begin() + at, packet.begin() + at + size}});
    at += size;
  }
  // Any tail of fewer than 8 bytes, or a box cut short, leaves at short of the end and fails here.
  EXPECT_EQ(at, packet.size());
  return parts;
}

inline std::vector<std::string> box_types(const PacketParts& parts) {
  std::vector<std::string> types;
  for (const auto& box : parts.boxes) types.push_back(box.type);
  return types;
}

}  // namespace vantorine::testing
