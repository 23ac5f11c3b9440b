#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/random_source.h"

namespace corvane {

// Where the updater keeps its files: {local application data}/Corvane/updates, the folder being
// `platform::local_app_data_folder()`: LOCALAPPDATA on Windows; on Linux LOCALAPPDATA, else
// XDG_DATA_HOME, else HOME/.local/share. Only when none of them gives a folder is it absent,
// and then the answer is "无法定位本地更新目录".
vantorine::Result<std::filesystem::path> update_dir(
    const std::optional<std::filesystem::path>& local_app_data);

// 64 random bits as 16 lower-case hexadecimal digits (leading zeros kept), for the cache folder
// and the write probe; "系统随机数不可用" when the system's source fails.
vantorine::Result<std::string> random_name_suffix(vantorine::platform::RandomSource& random);

// The path as plan text: valid UTF-8 with no double quote, CR or LF (the plan's rule), and also
// no other control character, nor a backslash where it is not the system's separator (the sh
// stand-in reads every plan value as it stands); otherwise "更新路径包含不支持的字符".
vantorine::Result<std::string> plan_path_text(const std::filesystem::path& path);

}  // namespace corvane
