/*
 * Reads this process's environment variables through getenv and sets them through setenv; every
 * caller of system_environment shares one function-local static reader.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace vantorine::platform {
namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> raw_variable(std::string_view name) const override {
    // An unset variable gives nullopt, while a variable set to nothing gives an empty string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

const Environment& system_environment() {
  static const PosixEnvironment environment;
  return environment;
}

bool set_process_variable(std::string_view name, std::string_view value) {
  // The third argument 1 replaces an existing value; false when setenv fails.
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

}  // namespace vantorine::platform
