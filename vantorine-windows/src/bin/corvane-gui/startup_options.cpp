/*
 * Builds the window's launch settings from the command line, the environment and the saved
 * preferences. `number_option` resolves one number in the order argument, variable, fallback, and
 * warns on the standard error stream for a value that does not parse. `collect_launch` uses it for
 * port, frame rate and the two JPEG figures. It then resolves password, LAN access, device ID and
 * encoder in turn. Only a password that is not UTF-8 turns the whole launch into an error; every
 * other bad input falls back to a default.
 */
#include "startup_options.h"

#include <cstdio>
#include <limits>
#include <optional>

#include "common/secure_zero.h"
#include "common/utf8.h"
#include "native/program_options.h"
#include "server/login/access_password.h"

namespace corvane {
namespace {

// The line is taken by value so that adding the line feed leaves the caller's string untouched. It
// is written as raw bytes, so nothing in it is treated as a format.
void warn(std::string line) {
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// A number option: "--name", else its variable, else `fallback`. A value that is not a number
// of the type warns with the option's name, whichever source it came from.
template <typename Number>
Number number_option(const std::vector<std::string>& arguments,
                     const vantorine::platform::Environment& environment, const char* option,
                     const char* variable, const char* error, Number fallback) {
  std::optional<std::string> text = vantorine::option_value(arguments, option);
  // The variable is read only when the argument is absent. A present but invalid argument goes
  // straight to `fallback` and never falls through to the variable.
  if (!text) text = environment.variable(variable);
  if (!text) return fallback;
  // The type's maximum is handed to the parser as its bound, and the cast below relies on that
  // bound to keep parsed values inside the type.
  const auto parsed = vantorine::parse_setting_number(*text, std::numeric_limits<Number>::max());
  if (parsed) return static_cast<Number>(*parsed);
  // The warning always names the option, even when the text came from the variable.
  warn(std::string("参数 ") + option + "=" + *text + " 无效(" + error + "),使用默认值。");
  return fallback;
}

}  // namespace

vantorine::Result<AppLaunch> collect_launch(const std::vector<std::string>& arguments,
                                            const vantorine::platform::Environment& environment,
                                            SavedPreferences saved) {
  // Autostart is on when "--autostart" is given or the last session was still sharing, as long as
  // "--no-autostart" is absent.
  AppLaunch launch;
  // The autostart flag: "--no-autostart" wins over everything.
  launch.autostart = !vantorine::has_flag(arguments, "--no-autostart") &&
                     (vantorine::has_flag(arguments, "--autostart") || saved.resume_sharing);

  HostOptions& options = launch.options;
  // The port and the JPEG figures fall back to fixed defaults, while the frame rate falls back to
  // the saved preference. An argument or variable still overrides the saved frame rate.
  options.port = number_option<std::uint16_t>(arguments, environment, "--port", "VANTORINE_PORT",
                                              "端口无效", 8787);
  options.fps = number_option<std::uint32_t>(arguments, environment, "--fps", "VANTORINE_FPS",
                                             "FPS 无效", saved.fps);
  options.jpeg_width = number_option<std::uint32_t>(arguments, environment, "--jpeg-width",
                                                    "VANTORINE_JPEG_WIDTH", "JPEG 宽度无效", 1920);
  options.jpeg_quality = number_option<std::uint8_t>(arguments, environment, "--jpeg-quality",
                                                     "VANTORINE_JPEG_QUALITY", "JPEG 质量无效", 75);

  std::optional<std::string> password =
      vantorine::password_option(vantorine::option_value(arguments, "--password"), environment);
  // The rejected text is wiped before returning, so the refused secret does not stay in memory.
  if (password && !vantorine::is_valid_utf8(*password)) {
    vantorine::secure_clear(*password);
    return vantorine::make_error(std::string(vantorine::kAccessPasswordUtf8Text));
  }
  // Without an argument or variable password, the saved password is used.
  options.password = password ? std::move(*password) : std::move(saved.password);
  // The moved-from string is left valid but unspecified, so it is wiped as well in case any bytes
  // remain.
  if (password) vantorine::secure_clear(*password);

  // Only the exact text "1" in the variable turns LAN access on.
  options.allow_lan =
      vantorine::has_flag(arguments, "--lan") || environment.variable("VANTORINE_LAN") == "1";
  launch.device_id = vantorine::option_value(arguments, "--device-id");
  if (!launch.device_id) launch.device_id = environment.variable("CORVANE_DEVICE_ID");

  // A saved encoder word that does not parse silently becomes Auto. A bad "--encoder" word warns
  // and keeps that saved-or-Auto choice.
  const auto saved_encoder = parse_encoder_gpu(saved.encoder_word);
  options.encoder = saved_encoder ? *saved_encoder : vantorine::EncoderGpu::Auto;
  if (const auto word = vantorine::option_value(arguments, "--encoder")) {
    const auto chosen = parse_encoder_gpu(*word);
    if (chosen) {
      options.encoder = *chosen;
    } else {
      warn(chosen.error_text());
    }
  }
  options.remember_password = saved.remember_password;
  // Peer-to-peer and the codec are fixed here whatever the input says.
  options.allow_p2p = true;
  options.codec = CodecChoice::Auto;
  launch.gpu_pipeline = vantorine::desktop_gpu_pipeline(environment);
  return launch;
}

}  // namespace corvane
