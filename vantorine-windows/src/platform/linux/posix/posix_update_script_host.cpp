/*
 * Describes the update script on POSIX: its file name, its bytes copied unchanged from the given
 * text, and the command that runs it through /bin/sh, with the plan path after -PlanPath.
 */
#include "common/utf8.h"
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
  return {"/bin/sh", {vantorine::path_to_utf8(script), "-PlanPath", vantorine::path_to_utf8(plan)}};
}

}  // namespace vantorine::platform
