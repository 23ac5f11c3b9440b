/*
 * Appends the Windows program suffix: "updater" becomes "updater.exe".
 */
#include "platform/program_file_name.h"

namespace vantorine::platform {

std::string program_file_name(std::string_view name) {
  return std::string(name) + ".exe";
}

}  // namespace vantorine::platform
