#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "native/program_options.h"
#include "platform/environment.h"

namespace vantorine {

// The six settings of the console host, as parsed (the backend clamps its copies itself).
struct ConsoleSettings {
  std::uint16_t port = 8787;
  std::uint8_t fps = 30;
  std::uint32_t jpeg_width = 1920;
  std::uint8_t jpeg_quality = 75;
  // Absent: a password is to be generated.
  std::optional<std::string> password;
  bool lan = false;
};

// Each setting from its option, else its environment variable, else its default, checked in
// the order port, fps, JPEG width, JPEG quality; the first failure's text is the error.
Result<ConsoleSettings> read_console_settings(const std::vector<std::string>& arguments,
                                              const platform::Environment& environment);

// The usage text written for "--help" and "-h".
extern const std::string_view kConsoleUsage;

// The six banner lines, each ended by a line feed.
std::string console_banner(std::uint16_t bound_port, std::string_view password, bool lan,
                           const ConsoleSettings& settings, bool gpu_pipeline);

// "Error: " and the text in double quotes, with '"', '\' and control characters escaped by a
// backslash, then a line feed.
std::string console_error_line(std::string_view text);

}  // namespace vantorine
