/*
 * Gives the update script its file name, its bytes on disk and the command that runs it. The
 * command runs Windows PowerShell from the system folder with no logo, no profile and no prompts,
 * and bypasses the execution policy for that one run. It passes the script as the file and the
 * plan's path after -PlanPath, both as UTF-8 text.
 */
#include "common/utf8.h"
#include "platform/environment.h"
#include "platform/update_script_host.h"

namespace vantorine::platform {

std::string_view update_script_file_name() {
  return "apply-update.ps1";
}

std::vector<std::uint8_t> update_script_file_bytes(std::span<const unsigned char> script_text) {
  // The output always starts with exactly one UTF-8 byte-order mark: a mark already in the text is
  // dropped first. Each bare "\n" becomes "\r\n", while an existing "\r\n" is kept as it is.
  std::vector<std::uint8_t> bytes{0xEF, 0xBB, 0xBF};
  std::span<const unsigned char> text = script_text;
  if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
    text = text.subspan(3);
  }
  bytes.reserve(text.size() + text.size() / 16 + 3);
  unsigned char previous = 0;
  for (const unsigned char byte : text) {
    if (byte == '\n' && previous != '\r') bytes.push_back('\r');
    bytes.push_back(byte);
    previous = byte;
  }
  return bytes;
}

UpdateScriptCommand update_script_command(const std::filesystem::path& script,
                                          const std::filesystem::path& plan) {
  // Read as a path: any value the system holds, converted once at the edge.
  const std::string root = system_environment().variable("SystemRoot").value_or("C:\\Windows");
  std::filesystem::path program = vantorine::path_from_utf8(root) / "System32" /
                                  "WindowsPowerShell" / "v1.0" / "powershell.exe";
  return {std::move(program),
          {"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle",
           "Hidden", "-File", vantorine::path_to_utf8(script), "-PlanPath",
           vantorine::path_to_utf8(plan)}};
}

}  // namespace vantorine::platform
