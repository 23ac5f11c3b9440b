#include "settings/settings_file.h"

#include <fstream>
#include <string>
#include <system_error>

#include "platform/file_replace.h"
#include "platform/user_folders.h"

namespace corvane {
namespace {

constexpr std::string_view kInvalidPath = "用户设置路径无效";
constexpr std::string_view kCannotCreateFolder = "无法创建用户设置目录";
constexpr std::string_view kCannotSerialise = "无法序列化用户设置";
constexpr std::string_view kCannotSave = "无法保存用户设置";

// JSON nests at most this deep in the file (the depth the program's own reader would accept);
// a deeper file counts as not JSON.
constexpr int kMaxDepth = 128;

}  // namespace

std::optional<std::filesystem::path> settings_path() {
  std::optional<std::filesystem::path> base = vantorine::platform::local_app_data_folder();
  if (!base) return std::nullopt;
  return *base / "Corvane" / "settings.json";
}

std::optional<nlohmann::json> read_settings(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // One byte past the limit tells a file of exactly the limit from a larger one, without
  // trusting a size read before the content.
  std::string bytes(kMaxSettingsFileBytes + 1, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) return std::nullopt;
  const auto count = static_cast<std::size_t>(file.gcount());
  if (count > kMaxSettingsFileBytes) return std::nullopt;
  bytes.resize(count);
  // nlohmann's reader skips a leading byte order mark, which is not JSON text.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  bool too_deep = false;
  nlohmann::json value = nlohmann::json::parse(
      bytes,
      [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxDepth) too_deep = true;
        return true;
      },
      /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  return value;
}

vantorine::Status write_settings(const std::filesystem::path& path, const nlohmann::json& value) {
  if (!path.has_parent_path() || !path.has_filename()) {
    return vantorine::make_error(std::string(kInvalidPath));
  }
  const std::filesystem::path folder = path.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return vantorine::make_error(std::string(kCannotCreateFolder));

  std::string text;
  try {
    text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return vantorine::make_error(std::string(kCannotSerialise));
  }

  // A crash or a full disk during the write leaves the old file whole.
  if (!vantorine::platform::replace_file_contents(path, text)) {
    return vantorine::make_error(std::string(kCannotSave));
  }
  return {};
}

vantorine::Result<vantorine::platform::SecretBytes> protect_password(
    vantorine::platform::SecretProtector& protector, std::span<const std::uint8_t> bytes,
    bool unprotect) {
  if (unprotect) {
    auto plaintext = protector.unprotect(bytes);
    if (!plaintext) return vantorine::make_error(std::string(kPasswordProtectionFailed));
    return std::move(plaintext).value();
  }
  auto blob = protector.protect(bytes);
  if (!blob) return vantorine::make_error(std::string(kPasswordProtectionFailed));
  return vantorine::platform::SecretBytes(blob->begin(), blob->end());
}

vantorine::Result<vantorine::platform::SecretBytes> protect_password(
    std::span<const std::uint8_t> bytes, bool unprotect) {
  return protect_password(vantorine::platform::user_secret_protector(), bytes, unprotect);
}

}  // namespace corvane
