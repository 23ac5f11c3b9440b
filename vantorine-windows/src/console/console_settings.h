#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/environment.h"

namespace vantorine {

// The argument after the first argument (the program path included, the last one excluded)
// that equals `name` exactly, whatever it is; absent when there is none.
std::optional<std::string> option_value(const std::vector<std::string>& arguments,
                                        std::string_view name);

// True when any argument equals `name` exactly.
bool has_flag(const std::vector<std::string>& arguments, std::string_view name);

// The "--password" option's value when given; else VANTORINE_PASSWORD when present (also when
// empty); else nothing.
std::optional<std::string> password_option(const std::optional<std::string>& option,
                                           const platform::Environment& environment);

// Decimal digits with an optional leading "+", at most `max`; anything else (empty text, a sign
// alone, "-", blanks, overflow) is absent.
std::optional<std::uint64_t> parse_setting_number(std::string_view text, std::uint64_t max);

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
