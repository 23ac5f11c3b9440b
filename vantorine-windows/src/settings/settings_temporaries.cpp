/*
 * Names and recognises the temporary files that a settings write creates next to the settings
 * file, and removes any left behind. The template appends ".tmp-" and six X characters to the full
 * path. The check applies the same prefix to a bare entry name and then requires exactly six ASCII
 * letters or digits. The cleanup walks the file's folder and deletes each matching regular file.
 */
#include "settings/settings_temporaries.h"

#include <system_error>

namespace corvane {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kUniqueCharacters = 6;

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string settings_temporary_template(const std::filesystem::path& settings_file) {
  return settings_file.string() + std::string(kTemporaryMark) + std::string(kUniqueCharacters, 'X');
}

bool is_settings_temporary(const std::filesystem::path& settings_file,
                           std::string_view entry_name) {
  const std::string prefix = settings_file.filename().string() + std::string(kTemporaryMark);
  // For example, "settings.json.tmp-a1B2c3" matches, while "settings.json.tmp-a1B2c" and
  // "settings.json.tmp-a1B2c_" do not.
  if (entry_name.size() != prefix.size() + kUniqueCharacters || !entry_name.starts_with(prefix)) {
    return false;
  }
  for (const char c : entry_name.substr(prefix.size())) {
    if (!is_letter_or_digit(c)) return false;
  }
  return true;
}

void remove_stale_settings_temporaries(const std::filesystem::path& settings_file) {
  // A bare file name has an empty parent, so the walk uses the current folder.
  const std::filesystem::path folder = settings_file.parent_path();
  std::error_code error;
  // increment(error), not ++: a folder that fails half way through ends the walk, never throws.
  for (std::filesystem::directory_iterator entry(folder.empty() ? "." : folder, error), end;
       !error && entry != end; entry.increment(error)) {
    if (!is_settings_temporary(settings_file, entry->path().filename().string())) continue;
    std::error_code ignored;
    // symlink_status does not follow links, so a link or folder with a temporary's name is skipped
    // and its target kept.
    if (entry->symlink_status(ignored).type() != std::filesystem::file_type::regular) continue;
    std::filesystem::remove(entry->path(), ignored);
  }
}

}  // namespace corvane
