#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "common/result.h"
#include "platform/environment.h"
#include "settings/settings_file.h"

namespace corvane {

// Everything the window gets at start: each option from the command line, else its environment
// variable, else the saved preference, else its default. A bad number or encoder word writes its
// warning line on the standard error stream and keeps the value it would have had without option
// and variable. No range is tested here. The picture pipeline follows CORVANE_GPU_PIPELINE, with
// the graphics card as the default when it is not set at all. The one refusal: a password from
// "--password" or VANTORINE_PASSWORD that is not UTF-8 (kAccessPasswordUtf8Text), which no
// login could ever match and the window could not even show.
vantorine::Result<AppLaunch> collect_launch(const std::vector<std::string>& arguments,
                                            const vantorine::platform::Environment& environment,
                                            SavedPreferences saved);

}  // namespace corvane
