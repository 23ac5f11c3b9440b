#pragma once

#include <string_view>

#include "common/json_reader.h"

namespace vantorine {

// Whether a backend status object says the screen can be shown: "ready" and "capture" are both
// the JSON value true (any other value, or a missing member, counts as no).
bool status_ready_and_capturing(const JsonValue& status);

// Whether the status object's member `name` is the JSON value true.
bool status_member_true(const JsonValue& status, std::string_view name);

}  // namespace vantorine
