#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace vantorine::platform {

// The process environment, read by name. Every layer reads its variables through this service
// (CORVANE_GPU_PIPELINE, VANTORINE_DEV_NO_AUTH, the console host's settings, the user's folders,
// ...), so a test hands in a FakeEnvironment instead of changing the process's own.
class Environment {
 public:
  virtual ~Environment() = default;

  // The variable's value exactly as the system stores it, any bytes (a path, say). Nothing only
  // when the variable is unset; a variable set to the empty text is present. Safe to call from
  // any thread.
  virtual std::optional<std::string> raw_variable(std::string_view name) const = 0;

  // The variable's value as text. Nothing when the variable is unset or its value is not valid
  // UTF-8 (the caller then behaves as if it were unset); a variable set to the empty text is
  // present.
  std::optional<std::string> variable(std::string_view name) const {
    auto value = raw_variable(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
  }
};

// The process environment as the system holds it, read afresh at every call.
const Environment& system_environment();

}  // namespace vantorine::platform
