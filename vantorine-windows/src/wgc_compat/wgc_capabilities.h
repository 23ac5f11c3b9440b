#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/screen_capture.h"

namespace vantorine {

// yes / no / unknown (nothing).
using Capability = std::optional<bool>;

// Which optional capture settings this system supports.
struct WgcCapabilities {
  std::vector<std::string> query_errors;
  Capability capture_supported;
  Capability cursor_supported;
  Capability border_supported;
  Capability min_interval_supported;
  Capability dirty_region_supported;
};

// The settings of one capture start; dropped (and the usage token with it) when the start ends.
struct WgcSettings {
  WgcCapabilities capabilities;
  std::unique_ptr<platform::MtaUsage> mta_usage;
  std::uint32_t fps = 1;
  bool cursor_on = false;
  bool border_off = false;
  bool min_interval_on = false;
  bool dirty_region_on = false;
  std::vector<std::string> rejected_options;
};

WgcCapabilities unknown_capabilities(std::string query_error);

// Runs the queries on the calling thread (the "wgc-capabilities" thread).
WgcCapabilities probe_wgc_capabilities(platform::CaptureCapabilityQueries& queries);

// The settings report kept as "wgcStartup".
nlohmann::json wgc_settings_report(const WgcSettings& settings);

}  // namespace vantorine
