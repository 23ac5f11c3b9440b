#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace vantorine::platform {

// A failed system step as Windows reports it: a 32-bit result code, the system's message for it
// and a longer, detailed form. Common code formats these into the backend's own texts.
struct SystemError {
  std::uint32_t code = 0;
  std::string text;
  std::string detail;
};

// Either a value or a SystemError; the platform's counterpart of Result for calls whose code
// matters to the caller's text.
template <typename T>
class Outcome {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Outcome(SystemError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  const SystemError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, SystemError> state_;
};

// "0x" and eight upper-case hexadecimal digits.
std::string hex_code(std::uint32_t code);

}  // namespace vantorine::platform
