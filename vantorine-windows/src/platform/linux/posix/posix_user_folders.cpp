#include "platform/environment.h"
#include "platform/user_folders.h"

namespace vantorine::platform {

std::optional<std::filesystem::path> local_app_data_folder() {
  // Taken verbatim, like the Windows variable: an empty value gives a relative base, which the
  // settings path then keeps.
  // The fallbacks are paths as well, so every value is read raw.
  const Environment& environment = system_environment();
  if (auto explicit_folder = environment.raw_variable("LOCALAPPDATA")) {
    return std::filesystem::path(*explicit_folder);
  }
  if (auto data_home = environment.raw_variable("XDG_DATA_HOME");
      data_home && data_home->starts_with('/')) {
    return std::filesystem::path(*data_home);
  }
  if (auto home = environment.raw_variable("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace vantorine::platform
