#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "platform/system_error.h"

namespace vantorine::platform {

// The system error text: the system's message, a blank and the code in parentheses; the code
// alone when there is no message.
inline std::string system_error_text(const SystemError& error) {
  if (error.text.empty()) return hex_code(error.code);
  return error.text + " (" + hex_code(error.code) + ")";
}

// A failed step of a platform operation that runs several system calls: `step` names the call
// ("Lock2D"), empty when the caller reports the system error text alone.
struct StepFailure {
  std::string step;
  SystemError error;
};

// "{step}: {system error text}", or the system error text alone when no step is named.
inline std::string step_failure_text(const StepFailure& failure) {
  if (failure.step.empty()) return system_error_text(failure.error);
  return failure.step + ": " + system_error_text(failure.error);
}

// Either a value or the failure of type E.
template <typename T, typename E = SystemError>
using SystemResult = Result<T, E>;

// Success, or the failure of type E.
template <typename E = SystemError>
using BasicSystemStatus = Result<void, E>;

using SystemStatus = BasicSystemStatus<SystemError>;
using StepOutcome = BasicSystemStatus<StepFailure>;

}  // namespace vantorine::platform
