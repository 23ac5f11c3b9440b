#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorine::platform {

// What a program finds around itself when it looks for companion files: its environment, the
// folder it was started from, its current folder, and which files exist.
class ProcessSurroundings {
 public:
  virtual ~ProcessSurroundings() = default;
  // The raw value of an environment variable (any bytes), or absent when it is not set. The
  // system's surroundings read it through platform::Environment, like every other reader.
  virtual std::optional<std::string> variable(std::string_view name) const = 0;
  // The whole environment as "NAME=value" rows, in the system's order.
  virtual std::vector<std::string> environment_rows() const = 0;
  // The folder that holds the running program's file, absolute; absent when it cannot be
  // determined.
  virtual std::optional<std::filesystem::path> program_folder() const = 0;
  // The current folder, absolute; absent when it cannot be determined (it was removed).
  virtual std::optional<std::filesystem::path> current_folder() const = 0;
  // True when `path` names an existing regular file (after following links).
  virtual bool is_file(const std::filesystem::path& path) const = 0;
};

// The process's own surroundings (system_surroundings.cpp), the same on both systems but for
// the environment's rows.
ProcessSurroundings& system_surroundings();

// The process environment as "NAME=value" rows, in the system's order: the system's part of
// system_surroundings() (the system's process_surroundings file).
std::vector<std::string> system_environment_rows();

}  // namespace vantorine::platform
