// The process's surroundings on both systems: the variables through platform::Environment, the
// program's folder from its own path, the files through the standard library. Only the
// environment's rows are read in each system's way.
#include <system_error>

#include "platform/environment.h"
#include "platform/own_process.h"
#include "platform/process_surroundings.h"

namespace vantorine::platform {
namespace {

class SystemProcessSurroundings final : public ProcessSurroundings {
 public:
  std::optional<std::string> variable(std::string_view name) const override {
    return system_environment().raw_variable(name);
  }

  std::vector<std::string> environment_rows() const override { return system_environment_rows(); }

  std::optional<std::filesystem::path> program_folder() const override {
    auto program = current_program_path();
    if (!program || !program->is_absolute()) return std::nullopt;
    return program->parent_path();
  }

  std::optional<std::filesystem::path> current_folder() const override {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return folder;
  }

  bool is_file(const std::filesystem::path& path) const override {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
  }
};

}  // namespace

ProcessSurroundings& system_surroundings() {
  static SystemProcessSurroundings surroundings;
  return surroundings;
}

}  // namespace vantorine::platform
