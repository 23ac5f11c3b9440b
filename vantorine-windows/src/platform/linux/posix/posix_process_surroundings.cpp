#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/environment.h"
#include "platform/process_surroundings.h"

extern char** environ;

namespace vantorine::platform {
namespace {

class PosixProcessSurroundings final : public ProcessSurroundings {
 public:
  std::optional<std::string> variable(std::string_view name) const override {
    return system_environment().raw_variable(name);
  }

  std::vector<std::string> environment_rows() const override {
    std::vector<std::string> rows;
    for (char** row = environ; row != nullptr && *row != nullptr; ++row) rows.emplace_back(*row);
    return rows;
  }

  std::optional<std::filesystem::path> program_folder() const override {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute()) return std::nullopt;
    return program.parent_path();
  }

  std::optional<std::filesystem::path> current_folder() const override {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return folder;
  }

  bool is_file(const std::filesystem::path& path) const override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }
};

}  // namespace

ProcessSurroundings& system_surroundings() {
  static PosixProcessSurroundings surroundings;
  return surroundings;
}

}  // namespace vantorine::platform
