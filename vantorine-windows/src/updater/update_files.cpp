#include "updater/update_files.h"

#include <array>
#include <cstdint>

#include "common/text_helpers.h"
#include "common/utf8.h"

namespace corvane {

vantorine::Result<std::filesystem::path> update_dir(
    const std::optional<std::filesystem::path>& local_app_data) {
  if (!local_app_data) return vantorine::make_error("无法定位本地更新目录");
  return *local_app_data / "Corvane" / "updates";
}

vantorine::Result<std::string> random_name_suffix(vantorine::platform::RandomSource& random) {
  std::array<std::uint8_t, 8> bytes{};
  if (!random.fill(bytes)) return vantorine::make_error("系统随机数不可用");
  std::string text;
  vantorine::append_hex_lower(text, bytes);
  return text;
}

vantorine::Result<std::string> plan_path_text(const std::filesystem::path& path) {
  std::string text = vantorine::path_to_utf8(path);
  // An empty text is a path that could not be said in UTF-8 at all.
  if (text.empty() || !vantorine::is_valid_utf8(text)) {
    return vantorine::make_error("更新路径包含不支持的字符");
  }
  // The system's own separator is part of every path; elsewhere a backslash is refused.
  constexpr bool backslash_separates = std::filesystem::path::preferred_separator == '\\';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || (c == '\\' && !backslash_separates) || byte < 0x20 || byte == 0x7F) {
      return vantorine::make_error("更新路径包含不支持的字符");
    }
  }
  return text;
}

}  // namespace corvane
