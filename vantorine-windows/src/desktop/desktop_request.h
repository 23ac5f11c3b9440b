#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace vantorine {

// One desktop request, parsed once by whoever receives it as text and handed down as it is.
struct DesktopRequest {
  nlohmann::json value;
  // The "type" member when `value` is an object whose "type" is a string; else empty, which no
  // request type matches.
  std::string type;
};

// Parses a request text. An error carries the JSON parser's own message.
Result<DesktopRequest> parse_desktop_request(std::string_view text);

}  // namespace vantorine
