#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process_surroundings.h"

namespace vantorine::platform {

// Surroundings the test writes: an environment (rows kept in the order they were set), a
// program folder and a current folder (each may be absent), and a set of files that exist.
// Nothing touches the real file system.
class FakeProcessSurroundings final : public ProcessSurroundings {
 public:
  void set_variable(const std::string& name, std::string value);
  void unset_variable(const std::string& name);
  void set_program_folder(std::optional<std::filesystem::path> folder) {
    program_ = std::move(folder);
  }
  void set_current_folder(std::optional<std::filesystem::path> folder) {
    current_ = std::move(folder);
  }
  void add_file(const std::filesystem::path& path) { files_.insert(path.lexically_normal()); }

  std::optional<std::string> variable(std::string_view name) const override;
  std::vector<std::string> environment_rows() const override;
  std::optional<std::filesystem::path> program_folder() const override { return program_; }
  std::optional<std::filesystem::path> current_folder() const override { return current_; }
  bool is_file(const std::filesystem::path& path) const override;

  // Every is_file() question in order, so a test can check the order of a search.
  const std::vector<std::filesystem::path>& file_questions() const { return questions_; }

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
  std::optional<std::filesystem::path> program_;
  std::optional<std::filesystem::path> current_;
  std::set<std::filesystem::path> files_;
  mutable std::vector<std::filesystem::path> questions_;
};

}  // namespace vantorine::platform
