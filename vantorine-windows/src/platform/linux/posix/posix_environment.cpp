/*
 * Reads environment variables with getenv, giving nullopt when one is unset and a copy of its
 * value otherwise.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace vantorine::platform {
namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> raw_variable(std::string_view name) const override {
    // A string_view need not end in a null, so the name is copied into a string first.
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

}  // namespace vantorine::platform
