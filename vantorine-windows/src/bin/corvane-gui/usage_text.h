#pragma once

#include <string_view>

namespace corvane {

// What "--help" and "-h" print; ends with a line feed.
extern const std::string_view kUsageText;

}  // namespace corvane
