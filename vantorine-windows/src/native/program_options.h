#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "contracts/desktop_backend.h"
#include "platform/environment.h"

// How both programs' start-ups read their options: the command-line scanners, the number parse,
// the password's sources and the words of the encoder and the picture pipeline. Each program
// decides which options it has and what a bad value does; these only read.

namespace vantorine {

// The argument after the first argument (the program path included, the last one excluded)
// that equals `name` exactly, whatever it is; absent when there is none.
std::optional<std::string> option_value(const std::vector<std::string>& arguments,
                                        std::string_view name);

// True when any argument equals `name` exactly.
bool has_flag(const std::vector<std::string>& arguments, std::string_view name);

// The "--password" option's value when given; else VANTORINE_PASSWORD when present (also when
// empty); else nothing. The variable is taken with whatever bytes it has: one that is not UTF-8
// is a password the user chose that no login could match, so it is refused like the option (by
// the password rule), never replaced by a generated one.
std::optional<std::string> password_option(const std::optional<std::string>& option,
                                           const platform::Environment& environment);

// Decimal digits with an optional leading "+", at most `max`; anything else (empty text, a sign
// alone, "-", blanks, overflow) is absent.
std::optional<std::uint64_t> parse_setting_number(std::string_view text, std::uint64_t max);

// The owner asked for the graphics-card conversion: CORVANE_GPU_PIPELINE equals "gpu-nv12"
// exactly. What the console host builds its backend with and shows in its banner.
bool gpu_pipeline_requested(const platform::Environment& environment);

// The desktop program's rule for the same variable: the graphics-card conversion is its default,
// so a variable that is not set at all asks for it; a set one (whatever its bytes, also empty or
// not valid UTF-8) counts as the console host reads it.
bool desktop_gpu_pipeline(const platform::Environment& environment);

}  // namespace vantorine

namespace corvane {

// "auto", "nvidia" or "intel", byte for byte; anything else fails with
// "编码器需要 auto / nvidia / intel".
vantorine::Result<vantorine::EncoderGpu> parse_encoder_gpu(std::string_view word);

}  // namespace corvane
