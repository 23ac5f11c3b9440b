#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

// The notice about a failed last installation, read at every start of the desktop program from
// {update folder}/last-result.json (its first 16 KiB): "上次安装未完成: {message}。安装日志:
// {log file}", with "未知错误" and "不可用" for a missing or non-text value. No notice when the
// folder, the file or its JSON is missing, or when "success" is true. The file is left as it is,
// so the notice returns at every start until a later installation writes a new result.
std::optional<std::string> read_last_result(
    const std::optional<std::filesystem::path>& local_app_data);

// The log file that {update_folder}/last-result.json names, whatever its outcome; none when the
// file, its JSON or the text is missing. Its cache folder is kept when older ones are removed.
std::optional<std::filesystem::path> last_result_log_file(
    const std::filesystem::path& update_folder);

}  // namespace corvane
