#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "contracts/desktop_backend.h"
#include "hevc_engine/mft_encoder.h"
#include "platform/clock.h"
#include "platform/encoder_transform.h"

namespace vantorine {

// Finds the hardware HEVC encoders for `choice`, ranks them, and configures the first that
// takes NV12 input in system memory and HEVC output at this size, rate and bitrate. Runs on the
// calling thread, on which COM and Media Foundation must already be started. On success writes
// "hevc: 硬件编码器 {name}, {w}x{h}@{fps}, {bitrate}bps" to standard error. On failure the
// error text names every candidate's failure, or the enumeration's.
Result<MftEncoder> create_hevc_mft(platform::EncoderPlatform& platform,
                                   const platform::Clock& clock, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate,
                                   EncoderGpu choice);

// The published identifier of a codec property, as 8-4-4-4-12 upper-case hexadecimal digits.
std::string codec_property_id(platform::CodecProperty property);

}  // namespace vantorine
