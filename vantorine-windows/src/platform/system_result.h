#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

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

// Either a value or the failure of type E. `value()` on a failure, or `error()` on a success,
// is a bug.
template <typename T, typename E = SystemError>
class [[nodiscard]] SystemResult {
 public:
  SystemResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  SystemResult(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  T& operator*() & { return value(); }
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// Success, or the failure of type E.
template <typename E = SystemError>
class [[nodiscard]] BasicSystemStatus {
 public:
  BasicSystemStatus() = default;
  BasicSystemStatus(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

using SystemStatus = BasicSystemStatus<SystemError>;
using StepOutcome = BasicSystemStatus<StepFailure>;

}  // namespace vantorine::platform
