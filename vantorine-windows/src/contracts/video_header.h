#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "contracts/reset_diagnostics.h"

namespace vantorine {

// The JSON header at the front of every video packet. The encoder always writes the object form
// with every member but "diagnostics", which only a reset packet that reports a reset carries.
struct VideoHeader {
  bool reset = false;
  std::string codec;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;
  bool hardware = true;
  std::optional<std::uint64_t> media_epoch;
  std::optional<ResetDiagnostics> diagnostics;
};

// Headers longer than this are refused; the packet reader holds them to the same limit.
inline constexpr std::size_t kMaxVideoHeaderBytes = 4096;

// Compact JSON, members in ascending key order (the diagnostics' members too).
std::string video_header_json(const VideoHeader& header);

}  // namespace vantorine
