#include "common/utf8.h"
#include "platform/environment.h"
#include "platform/user_folders.h"

namespace vantorine::platform {

// The user's local application data folder as the system's LOCALAPPDATA names it, taken
// verbatim (an empty value gives a relative base, which the settings path then keeps). Without
// the variable nothing is read or written.
std::optional<std::filesystem::path> local_app_data_folder() {
  if (auto folder = system_environment().raw_variable("LOCALAPPDATA")) {
    return path_from_utf8(*folder);
  }
  return std::nullopt;
}

}  // namespace vantorine::platform
