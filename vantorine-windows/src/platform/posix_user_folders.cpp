#include <cstdlib>
#include <string_view>

#include "platform/user_folders.h"

namespace vantorine::platform {

std::optional<std::filesystem::path> local_app_data_folder() {
  // Taken verbatim, like the Windows variable: an empty value gives a relative base, which the
  // settings path then keeps.
  if (const char* explicit_folder = std::getenv("LOCALAPPDATA")) {
    return std::filesystem::path(explicit_folder);
  }
  if (const char* data_home = std::getenv("XDG_DATA_HOME");
      data_home != nullptr && data_home[0] == '/') {
    return std::filesystem::path(data_home);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace vantorine::platform
