/*
 * Reads start-up options: argument scans, a bounded decimal parse, the password's source, the
 * pipeline variable and the encoder word; none of them reports a bad value itself.
 */
#include "native/program_options.h"

namespace vantorine {

std::optional<std::string> option_value(const std::vector<std::string>& arguments,
                                        std::string_view name) {
  // Stopping one short of the end means the last argument is never taken as a name, and an empty
  // list is handled without underflow; the first match wins.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == name) return arguments[i + 1];
  }
  return std::nullopt;
}

bool has_flag(const std::vector<std::string>& arguments, std::string_view name) {
  for (const auto& argument : arguments) {
    if (argument == name) return true;
  }
  return false;
}

std::optional<std::string> password_option(const std::optional<std::string>& option,
                                           const platform::Environment& environment) {
  if (option) return option;
  return environment.raw_variable("VANTORINE_PASSWORD");
}

std::optional<std::uint64_t> parse_setting_number(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Same test as value * 10 + digit > max, but without overflow: with max 60, "61" reaches value
    // 6 and (60 - 1) / 10 = 5, so it is absent, while "60" passes.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool gpu_pipeline_requested(const platform::Environment& environment) {
  return environment.variable("CORVANE_GPU_PIPELINE") == "gpu-nv12";
}

bool desktop_gpu_pipeline(const platform::Environment& environment) {
  // Unset means the graphics-card default; a set value, even an empty one, falls to the exact
  // comparison.
  if (!environment.raw_variable("CORVANE_GPU_PIPELINE")) return true;
  return gpu_pipeline_requested(environment);
}

}  // namespace vantorine

namespace corvane {

vantorine::Result<vantorine::EncoderGpu> parse_encoder_gpu(std::string_view word) {
  if (const auto gpu = vantorine::encoder_gpu_from_word(word)) return *gpu;
  return vantorine::make_error("编码器需要 auto / nvidia / intel");
}

}  // namespace corvane
