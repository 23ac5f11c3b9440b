#pragma once

namespace vantorine::testing {

// Parameter sets as x265 writes them for Main profile, level 3.1, in hex (hex_bytes): the SPS
// holds 00 00 03 in its profile bytes, so its hvcC profile bytes differ from its escaped bytes.
inline constexpr const char* kVps = "40 01 0C 01";
inline constexpr const char* kSps =
    "42 01 01 01 60 00 00 03 00 B0 00 00 03 00 00 03 00 5D A0 02 80 80 2D 16";
inline constexpr const char* kPps = "44 01 C1 72 B4 62 40";

}  // namespace vantorine::testing
