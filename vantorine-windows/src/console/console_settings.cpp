/*
 * Turns the console host's command line and environment into checked settings, and formats the
 * texts the host prints: the usage, the start banner and an error line. Each setting is looked up
 * by setting_text, parsed, range-checked where this file owns the range, then stored.
 * read_console_settings stops at the first failure, so a bad port hides a bad quality. The banner
 * and the error line only format what they are given.
 */
#include "console/console_settings.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vantorine {
namespace {

// The option, else the environment variable, else the default, as text.
std::string setting_text(const std::vector<std::string>& arguments,
                         const platform::Environment& environment, std::string_view option,
                         const char* variable, std::string_view fallback) {
  // An option on the command line wins over the variable even when both are set: "--port 9000"
  // with VANTORINE_PORT=8000 gives "9000". The default is used only when neither is present.
  if (auto value = option_value(arguments, option)) return *value;
  if (auto value = environment.variable(variable)) return *value;
  return std::string(fallback);
}

}  // namespace

Result<ConsoleSettings> read_console_settings(const std::vector<std::string>& arguments,
                                              const platform::Environment& environment) {
  ConsoleSettings settings;
  // Each number is parsed with the largest value of the field it is stored in (65535 here), and
  // the narrowing casts below rely on that bound.
  const auto port =
      parse_setting_number(setting_text(arguments, environment, "--port", "VANTORINE_PORT", "8787"),
                           std::numeric_limits<std::uint16_t>::max());
  if (!port) return make_error("端口无效");
  settings.port = static_cast<std::uint16_t>(*port);

  // The range 1..=60 is the server start's check, not this one.
  const auto fps =
      parse_setting_number(setting_text(arguments, environment, "--fps", "VANTORINE_FPS", "30"),
                           std::numeric_limits<std::uint8_t>::max());
  if (!fps) return make_error("FPS 无效");
  settings.fps = static_cast<std::uint8_t>(*fps);

  const auto width = parse_setting_number(
      setting_text(arguments, environment, "--jpeg-width", "VANTORINE_JPEG_WIDTH", "1920"),
      std::numeric_limits<std::uint32_t>::max());
  if (!width) return make_error("JPEG 宽度无效");
  // Unlike fps, width and quality are range-checked here: "--jpeg-width 600" parses, then fails
  // with the range text.
  if (*width < 640 || *width > 3840) return make_error("JPEG 宽度必须在 640 到 3840 之间");
  settings.jpeg_width = static_cast<std::uint32_t>(*width);

  const auto quality = parse_setting_number(
      setting_text(arguments, environment, "--jpeg-quality", "VANTORINE_JPEG_QUALITY", "75"),
      std::numeric_limits<std::uint8_t>::max());
  if (!quality) return make_error("JPEG 质量无效");
  if (*quality < 30 || *quality > 95) return make_error("JPEG 质量必须在 30 到 95 之间");
  settings.jpeg_quality = static_cast<std::uint8_t>(*quality);

  settings.password = password_option(option_value(arguments, "--password"), environment);
  // Only the exact value "1" turns LAN on through the environment; an unset variable or "true"
  // leaves it off unless "--lan" is given.
  settings.lan = has_flag(arguments, "--lan") || environment.variable("VANTORINE_LAN") == "1";
  return settings;
}

const std::string_view kConsoleUsage =
    "Corvane Windows host\n"
    "\n"
    "Usage:\n"
    "  vantorine-windows.exe [--port 8787] [--fps 30] [--password <password>]\n"
    "                        [--lan] [--jpeg-width 1920] [--jpeg-quality 75]\n"
    "\n"
    "Options:\n"
    "  --port <n>          HTTP/WS port on the loopback interface (default 8787)\n"
    "  --fps <n>           HEVC/fMP4 pacing, 1..=60; JPEG capped at 20 (default 30)\n"
    "  --password <value>  Access password (default: random, printed on start)\n"
    "  --lan               Bind beyond loopback for LAN access (off by default)\n"
    "  --jpeg-width <n>    JPEG encode width cap, 640..=3840 (default 1920)\n"
    "  --jpeg-quality <n>  JPEG quality, 30..=95 (default 75)\n"
    "\n"
    "Options can also be set with VANTORINE_PORT / VANTORINE_FPS / VANTORINE_PASSWORD /\n"
    "VANTORINE_JPEG_WIDTH / VANTORINE_JPEG_QUALITY / VANTORINE_LAN environment variables.\n"
    "The browser UI is served at http://127.0.0.1:<port>.\n";

std::string console_banner(std::uint16_t bound_port, std::string_view password, bool lan,
                           const ConsoleSettings& settings, bool gpu_pipeline) {
  const char* pipeline = gpu_pipeline
                             ? "GPU-NV12 experimental v1 · WGC + GPU BGRA→NV12 · CPU readback"
                             : "WGC + CPU BGRA→NV12";
  std::string banner = "Corvane Windows host started.\n";
  // The port printed is the one passed in as bound, not settings.port.
  banner += "Browser: http://127.0.0.1:" + std::to_string(bound_port) + "\n";
  banner += "Access password: ";
  banner += password;
  banner += "\n";
  banner += lan ? "LAN binding: enabled\n" : "LAN binding: loopback only\n";
  banner += "Capture: ";
  banner += pipeline;
  // std::to_string gets the uint8_t fps promoted to int, so 30 prints as "30" and not as a
  // character.
  banner += " (" + std::to_string(settings.fps) + " fps); JPEG fallback <=20 fps, " +
            std::to_string(settings.jpeg_width) + "px, quality " +
            std::to_string(settings.jpeg_quality) + "\n";
  banner += "Press Ctrl+C to stop the process.\n";
  return banner;
}

std::string console_error_line(std::string_view text) {
  std::string line = "Error: \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // U+0080..U+009F are control characters as well; in UTF-8 they are C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        char escaped[12];
        std::snprintf(escaped, sizeof escaped, "\\u{%x}", next);
        line += escaped;
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"':
        line += "\\\"";
        break;
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\t':
        line += "\\t";
        break;
      case '\0':
        line += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          line += escaped;
        } else {
          line += c;
        }
    }
  }
  line += "\"\n";
  return line;
}

}  // namespace vantorine
