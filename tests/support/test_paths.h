#pragma once

#include <string>

namespace vantorine::testing {

// Where the build put the programs (build/bin) and where the sources live.
inline std::string bin_path(const std::string& program) {
  return std::string(VANTORINE_BIN_DIR) + "/" + program;
}
inline std::string source_path(const std::string& relative) {
  return std::string(VANTORINE_SOURCE_DIR) + "/" + relative;
}

}  // namespace vantorine::testing
