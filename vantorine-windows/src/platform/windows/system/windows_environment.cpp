#include <windows.h>

#include "platform/environment.h"
#include "platform/windows/system/wide_text.h"

namespace vantorine::platform {
namespace {

// The variables are read in UTF-16, as Windows stores them, and handed on in UTF-8 (a lone
// surrogate makes the value fail `variable`'s UTF-8 check, as an unreadable value should).
class WindowsEnvironment final : public Environment {
 public:
  std::optional<std::string> raw_variable(std::string_view name) const override {
    // A name with "=" or a zero in it cannot name a variable.
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    const std::wstring wide_name = utf8_to_wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
      SetLastError(ERROR_SUCCESS);
      const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
      if (length == 0) {
        // Zero is both "unset" and "set to the empty text"; the last error tells them apart.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (length < value.size()) {
        value.resize(length);
        return wide_to_utf8(value);
      }
      // Too small: `length` is the size needed, terminator included. The variable may grow
      // between the two calls, hence the loop.
      value.assign(length, L'\0');
    }
  }
};

}  // namespace

const Environment& system_environment() {
  static const WindowsEnvironment environment;
  return environment;
}

}  // namespace vantorine::platform
