#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/regular_file.h"
#include "platform/user_folders.h"
#include "settings/settings_temporaries.h"

namespace corvane {
namespace {

constexpr std::string_view kInvalidPath = "用户设置路径无效";
constexpr std::string_view kCannotCreateFolder = "无法创建用户设置目录";
constexpr std::string_view kCannotSerialise = "无法序列化用户设置";
constexpr std::string_view kCannotSave = "无法保存用户设置";

// JSON nests at most this deep in the file (the depth the program's own reader would accept);
// a deeper file counts as not JSON.
constexpr int kMaxDepth = 128;

bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(descriptor, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// Flushes a folder's entries (the rename) to disk. Some file systems refuse fsync on a folder;
// the rename itself has happened then, so that is not a failure of the write.
void sync_folder(const std::filesystem::path& folder) {
  const int descriptor =
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  fsync(descriptor);
  close(descriptor);
}

}  // namespace

std::optional<std::filesystem::path> settings_path() {
  std::optional<std::filesystem::path> base = vantorine::platform::local_app_data_folder();
  if (!base) return std::nullopt;
  return *base / "Corvane" / "settings.json";
}

std::optional<nlohmann::json> read_settings(const std::filesystem::path& path) {
  // One byte past the limit tells a file of exactly the limit from a larger one, without
  // trusting a size read before the content. Anything but a regular file (a FIFO would block the
  // start-up for ever) counts as unreadable.
  std::optional<std::string> read =
      vantorine::platform::read_regular_file(path, kMaxSettingsFileBytes + 1);
  if (!read || read->size() > kMaxSettingsFileBytes) return std::nullopt;
  const std::string& bytes = *read;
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

std::optional<std::string> settings_text(const nlohmann::json& value) {
  try {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

vantorine::Status write_settings(const std::filesystem::path& path, const nlohmann::json& value) {
  if (!path.has_parent_path() || !path.has_filename()) {
    return vantorine::make_error(std::string(kInvalidPath));
  }
  const std::filesystem::path folder = path.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return vantorine::make_error(std::string(kCannotCreateFolder));

  std::optional<std::string> text = settings_text(value);
  if (!text) return vantorine::make_error(std::string(kCannotSerialise));
  // A file the reader refuses would lose every preference at the next start, silently; the old
  // file is better kept.
  if (text->size() > kMaxSettingsFileBytes) return vantorine::make_error(std::string(kCannotSave));

  remove_stale_settings_temporaries(path);
  // The new bytes go to a temporary file beside the old one and replace it by a rename, so a
  // crash or a full disk during the write leaves the old file whole.
  std::string temporary = settings_temporary_template(path);
  const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) return vantorine::make_error(std::string(kCannotSave));
  const bool written =
      fchmod(descriptor, 0600) == 0 && write_all(descriptor, *text) && fsync(descriptor) == 0;
  const bool closed = close(descriptor) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return vantorine::make_error(std::string(kCannotSave));
  }
  sync_folder(folder);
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
