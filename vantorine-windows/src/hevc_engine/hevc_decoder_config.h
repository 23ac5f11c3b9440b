#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "hevc_engine/nal_units.h"

namespace vantorine {

// The HEVC decoder configuration record (the payload of the hvcC box) for one VPS, SPS and PPS
// as they appear in the stream. The profile, tier and level bytes are read from the SPS with its
// emulation prevention removed; the arrays carry the units unchanged.
// Errors: "HEVC 参数集过短" (an SPS too short to hold the profile), "HEVC 参数集过长" (a unit that
// a 16-bit array length cannot describe; real encoders never produce one).
Result<std::vector<std::uint8_t>> build_hevc_decoder_config(ByteView vps, ByteView sps,
                                                            ByteView pps);

// The codec text a browser's media source is given, e.g. "hvc1.1.6.L123.B0".
// Error: "hvcC 过短" for a record of 12 bytes or fewer.
Result<std::string> hevc_codec_string(ByteView decoder_config);

}  // namespace vantorine
