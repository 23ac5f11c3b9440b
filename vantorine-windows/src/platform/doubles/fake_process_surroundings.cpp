/*
 * In-memory environment and file set for tests: one row per name, kept in the order first set, and
 * file checks matched after lexical normalisation.
 */
#include "platform/doubles/fake_process_surroundings.h"

#include <algorithm>

namespace vantorine::platform {

void FakeProcessSurroundings::set_variable(const std::string& name, std::string value) {
  // A name already present keeps its place in environment_rows; only a new name goes to the end.
  for (auto& [key, old] : variables_) {
    if (key == name) {
      old = std::move(value);
      return;
    }
  }
  variables_.emplace_back(name, std::move(value));
}

void FakeProcessSurroundings::unset_variable(const std::string& name) {
  std::erase_if(variables_, [&](const auto& entry) { return entry.first == name; });
}

std::optional<std::string> FakeProcessSurroundings::variable(std::string_view name) const {
  for (const auto& [key, value] : variables_)
    if (key == name) return value;
  return std::nullopt;
}

std::vector<std::string> FakeProcessSurroundings::environment_rows() const {
  std::vector<std::string> rows;
  for (const auto& [key, value] : variables_) rows.push_back(key + "=" + value);
  return rows;
}

bool FakeProcessSurroundings::is_file(const std::filesystem::path& path) const {
  // Logged as asked, not normalised; only the lookup normalises, so asking for "a/./b" finds an
  // added "a/b".
  questions_.push_back(path);
  return files_.count(path.lexically_normal()) > 0;
}

}  // namespace vantorine::platform
