#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "common/result.h"
#include "console/console_settings.h"
#include "contracts/desktop_backend.h"
#include "platform/environment.h"
#include "settings/settings_file.h"

namespace corvane {

// "auto", "nvidia" or "intel", byte for byte; anything else fails with
// "编码器需要 auto / nvidia / intel".
vantorine::Result<vantorine::EncoderGpu> parse_encoder_gpu(std::string_view word);

// Everything the window gets at start (steps 8 and 9 of the start-up): each option from the
// command line, else its environment variable, else the saved preference, else its default.
// A bad number or encoder word writes its warning line on the standard error stream and keeps
// the value it would have had without option and variable. No range is tested here.
AppLaunch collect_launch(const std::vector<std::string>& arguments,
                         const vantorine::platform::Environment& environment,
                         SavedPreferences saved);

}  // namespace corvane
