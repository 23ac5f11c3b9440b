/*
 * Names the update script, copies its text unchanged into file bytes, and builds the /bin/sh
 * command that runs it.
 */
#include "platform/path_text.h"
#include "platform/update_script_host.h"

namespace vantorine::platform {

std::string_view update_script_file_name() {
  return "apply-update.sh";
}

std::vector<std::uint8_t> update_script_file_bytes(std::span<const unsigned char> script_text) {
  return std::vector<std::uint8_t>(script_text.begin(), script_text.end());
}

UpdateScriptCommand update_script_command(const std::filesystem::path& script,
                                          const std::filesystem::path& plan) {
  // sh takes its first argument as the script file; the rest become the script's own arguments.
  return {"/bin/sh", {path_text(script), "-PlanPath", path_text(plan)}};
}

}  // namespace vantorine::platform
