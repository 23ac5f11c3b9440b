#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

// The temporary files of the settings file's atomic write: in the file's own folder, named after
// the file, ".tmp-" and six letters or digits (for settings.json: settings.json.tmp-a8Zq0c).

// The template for mkstemp(): the file's path, ".tmp-" and six "X".
std::string settings_temporary_template(const std::filesystem::path& settings_file);

// Whether `entry_name` (a name in the file's folder) is one of the file's temporaries.
bool is_settings_temporary(const std::filesystem::path& settings_file, std::string_view entry_name);

// Removes the temporaries that writes interrupted before their rename (a crash, a kill, a power
// cut) left in the folder; otherwise they would stay forever. Only one instance of the program
// writes the file (the single-instance guard), so every temporary found before a write begins is
// stale. Only regular files are removed; failures are ignored (a leftover costs only its space).
void remove_stale_settings_temporaries(const std::filesystem::path& settings_file);

}  // namespace corvane
