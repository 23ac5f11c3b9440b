#include <windows.h>

#include <system_error>

#include "platform/environment.h"
#include "platform/own_process.h"
#include "platform/process_surroundings.h"
#include "platform/windows/system/wide_text.h"

namespace vantorine::platform {
namespace {

class WindowsProcessSurroundings final : public ProcessSurroundings {
 public:
  std::optional<std::string> variable(std::string_view name) const override {
    return system_environment().raw_variable(name);
  }

  // The environment block: "NAME=value" strings one after another, ended by an empty one. The
  // block also holds the hidden per-drive rows ("=C:=C:\work"), which are rows like any other.
  std::vector<std::string> environment_rows() const override {
    std::vector<std::string> rows;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return rows;
    for (const wchar_t* row = block; *row != L'\0';) {
      const std::wstring_view text(row);
      rows.push_back(wide_to_utf8(text));
      row += text.size() + 1;
    }
    FreeEnvironmentStringsW(block);
    return rows;
  }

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
  static WindowsProcessSurroundings surroundings;
  return surroundings;
}

}  // namespace vantorine::platform
