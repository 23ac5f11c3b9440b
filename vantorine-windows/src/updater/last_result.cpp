/*
 * Reads last-result.json in the update folder for two callers: the start-up notice about a failed
 * installation, and the removal of old cache folders, which keeps the folder of the last log. Both
 * read at most 16 KiB through read_result_document, parse it, and look members up by name.
 */
#include "updater/last_result.h"

#include <fstream>

#include "common/json_reader.h"
#include "common/utf8.h"
#include "updater/update_files.h"

namespace corvane {
namespace {

constexpr std::size_t kResultLimit = 16'384;

// A linear search that returns the first member with the name, so a duplicated name gives its
// first value; null when the name is absent.
const vantorine::JsonValue* member(const vantorine::JsonValue& object, std::string_view name) {
  for (const vantorine::JsonMember& entry : object.members) {
    if (entry.name == name) return &entry.value;
  }
  return nullptr;
}

// The first 16 KiB of the result file, parsed; none when it cannot be opened, read or parsed.
std::optional<vantorine::JsonDocument> read_result_document(const std::filesystem::path& folder) {
  std::ifstream file(folder / "last-result.json", std::ios::binary);
  if (!file) return std::nullopt;
  // A longer file is parsed only up to its first 16 KiB.
  std::string text(kResultLimit, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Only bad() counts as a failure: a file shorter than the buffer sets eof and fail, which is
  // expected, and gcount() then gives the bytes actually read.
  if (file.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(file.gcount()));
  auto document = vantorine::JsonDocument::parse(text);
  if (!document) return std::nullopt;
  return std::move(*document);
}

}  // namespace

std::optional<std::filesystem::path> last_result_log_file(
    const std::filesystem::path& update_folder) {
  std::optional<vantorine::JsonDocument> document = read_result_document(update_folder);
  if (!document) return std::nullopt;
  const vantorine::JsonValue* log_file = member(document->root(), "logFile");
  if (log_file == nullptr || log_file->kind != vantorine::JsonKind::String) return std::nullopt;
  // The logFile text is taken as UTF-8 and converted to a path.
  return vantorine::path_from_utf8(log_file->text);
}

std::optional<std::string> read_last_result(
    const std::optional<std::filesystem::path>& local_app_data) {
  auto folder = update_dir(local_app_data);
  if (!folder) return std::nullopt;
  std::optional<vantorine::JsonDocument> document = read_result_document(*folder);
  if (!document) return std::nullopt;

  const vantorine::JsonValue& root = document->root();
  const vantorine::JsonValue* success = member(root, "success");
  // Only a Boolean true hides the notice; a missing "success" or the text "true" still produces
  // one.
  if (success != nullptr && success->kind == vantorine::JsonKind::Boolean && success->boolean) {
    return std::nullopt;
  }
  const vantorine::JsonValue* message = member(root, "message");
  const vantorine::JsonValue* log_file = member(root, "logFile");
  const auto text_or = [](const vantorine::JsonValue* value, std::string_view fallback) {
    if (value != nullptr && value->kind == vantorine::JsonKind::String) {
      return std::string(value->text);
    }
    return std::string(fallback);
  };
  return "上次安装未完成: " + text_or(message, "未知错误") +
         "。安装日志: " + text_or(log_file, "不可用");
}

}  // namespace corvane
