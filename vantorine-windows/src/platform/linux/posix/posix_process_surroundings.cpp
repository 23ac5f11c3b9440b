/*
 * Copies every NAME=value row of the process environment, in environ's order, into strings.
 */
#include "platform/process_surroundings.h"

extern char** environ;

namespace vantorine::platform {

std::vector<std::string> system_environment_rows() {
  std::vector<std::string> rows;
  for (char** row = environ; row != nullptr && *row != nullptr; ++row) rows.emplace_back(*row);
  return rows;
}

}  // namespace vantorine::platform
