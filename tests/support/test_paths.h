#pragma once

#include <string>

namespace vantorine::testing {

// Where the build put the programs (build/bin; with ".exe" in the Windows build) and where the
// sources live.
inline std::string bin_path(const std::string& program) {
  return std::string(VANTORINE_BIN_DIR) + "/" + program + VANTORINE_PROGRAM_SUFFIX;
}
inline std::string source_path(const std::string& relative) {
  return std::string(VANTORINE_SOURCE_DIR) + "/" + relative;
}
// The browser client's app.js as the build made it from vantorine-windows/client/src/; the host
// serves these bytes as "/app.js".
inline std::string client_script_path() {
  return VANTORINE_CLIENT_SCRIPT;
}

}  // namespace vantorine::testing
