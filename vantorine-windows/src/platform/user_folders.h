#pragma once

#include <filesystem>
#include <optional>

namespace vantorine::platform {

// The folder for the user's local application data (LOCALAPPDATA on Windows). On Linux:
// $LOCALAPPDATA exactly as set (also empty, which gives a relative base, and without any
// Unicode check), else $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share
// when HOME is set and not empty, else absent. Absent means: nothing is read or written.
std::optional<std::filesystem::path> local_app_data_folder();

}  // namespace vantorine::platform
