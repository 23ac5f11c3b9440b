/*
 * Finds out which Windows Graphics Capture options this system supports and turns the chosen
 * capture settings into a JSON report. After initialising, the probe asks about contract presence
 * and capture support for capture itself. For each optional setting, it first asks whether the
 * session type has the property, then repeats those two queries. A failed query adds a text to
 * query_errors and leaves only that capability unknown, while the remaining probes still run.
 */
#include "wgc_compat/wgc_capabilities.h"

#include <string_view>
#include <variant>

namespace vantorine {
namespace {

constexpr std::string_view kSessionType = "Windows.Graphics.Capture.GraphicsCaptureSession";
constexpr std::string_view kContract = "Windows.Foundation.UniversalApiContract";
constexpr std::uint16_t kContractMajor = 8;

nlohmann::json capability_json(const Capability& capability) {
  // An unknown capability becomes JSON null, and a known one becomes true or false.
  if (!capability) return nullptr;
  return *capability;
}

void record_error(WgcCapabilities& out, std::string_view option,
                  const platform::SystemError& error) {
  // Each entry reads "option: text; detail", naming which probe failed.
  out.query_errors.push_back(std::string(option) + ": " + error.text + "; " + error.detail);
}

// Contract present and capture supported: the common tail of every capability query.
Capability contract_and_support(platform::CaptureCapabilityQueries& queries, WgcCapabilities& out,
                                std::string_view option) {
  // A false contract answers no without asking capture_supported. An error at either step is
  // recorded and gives unknown.
  const platform::QueryAnswer contract = queries.api_contract_present(kContract, kContractMajor);
  if (const auto* error = std::get_if<platform::SystemError>(&contract)) {
    record_error(out, option, *error);
    return std::nullopt;
  }
  if (!std::get<bool>(contract)) return false;
  const platform::QueryAnswer supported = queries.capture_supported();
  if (const auto* error = std::get_if<platform::SystemError>(&supported)) {
    record_error(out, option, *error);
    return std::nullopt;
  }
  return std::get<bool>(supported);
}

Capability optional_setting(platform::CaptureCapabilityQueries& queries, WgcCapabilities& out,
                            std::string_view option, std::string_view property) {
  // A missing property answers no before any contract query, so the contract and support queries
  // run again only for properties that exist.
  const platform::QueryAnswer present = queries.property_present(kSessionType, property);
  if (const auto* error = std::get_if<platform::SystemError>(&present)) {
    record_error(out, option, *error);
    return std::nullopt;
  }
  if (!std::get<bool>(present)) return false;
  return contract_and_support(queries, out, option);
}

}  // namespace

// Every capability stays unknown, and only the given error is listed.
WgcCapabilities unknown_capabilities(std::string query_error) {
  WgcCapabilities capabilities;
  capabilities.query_errors.push_back(std::move(query_error));
  return capabilities;
}

WgcCapabilities probe_wgc_capabilities(platform::CaptureCapabilityQueries& queries) {
  // If initialisation fails, no query runs and uninitialize is not called. The result lists only
  // the hex code and text.
  if (const auto error = queries.initialize()) {
    return unknown_capabilities("RoInitialize [" + platform::hex_code(error->code) +
                                "]: " + error->text);
  }
  WgcCapabilities out;
  out.capture_supported = contract_and_support(queries, out, "capture");
  out.cursor_supported = optional_setting(queries, out, "cursor", "IsCursorCaptureEnabled");
  out.border_supported = optional_setting(queries, out, "border", "IsBorderRequired");
  out.min_interval_supported =
      optional_setting(queries, out, "minimum-update-interval", "MinUpdateInterval");
  out.dirty_region_supported = optional_setting(queries, out, "dirty-region", "DirtyRegionMode");
  // This is reached only after a successful initialize, so each initialize is paired with one
  // uninitialize.
  queries.uninitialize();
  return out;
}

nlohmann::json wgc_settings_report(const WgcSettings& settings) {
  const WgcCapabilities& c = settings.capabilities;
  nlohmann::json capabilities = {
      {"queryErrors", c.query_errors},
      {"captureSupported", capability_json(c.capture_supported)},
      {"cursorSettingsSupported", capability_json(c.cursor_supported)},
      {"borderSettingsSupported", capability_json(c.border_supported)},
      {"minimumUpdateIntervalSupported", capability_json(c.min_interval_supported)},
      {"dirtyRegionSupported", capability_json(c.dirty_region_supported)},
  };
  // Each enabled flag maps to its mode name, else "system-default". Callback pacing is always
  // reported as on.
  return {
      {"capabilities", std::move(capabilities)},
      {"fps", settings.fps},
      {"cursorMode", settings.cursor_on ? "with-cursor" : "system-default"},
      {"borderMode", settings.border_off ? "without-border" : "system-default"},
      {"updateIntervalMode", settings.min_interval_on ? "custom" : "system-default"},
      {"dirtyRegionMode", settings.dirty_region_on ? "report-only" : "system-default"},
      {"callbackPacingEnabled", true},
      {"rejectedOptions", settings.rejected_options},
  };
}

}  // namespace vantorine
