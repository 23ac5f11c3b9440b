#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/secret_protector.h"

namespace corvane {

// The saved preferences file, settings.json in the folder "Corvane" under the user's local
// application data folder: one JSON object, pretty-printed with two-space indentation, members
// in ascending key order, no line end after the closing brace.

// Largest file that is read; a larger one counts as absent.
inline constexpr std::size_t kMaxSettingsFileBytes = 65536;
// Longest "protectedPassword" text that is decoded.
inline constexpr std::size_t kMaxProtectedPasswordChars = 32768;

inline constexpr std::string_view kPasswordProtectionFailed = "Windows 用户密码保护失败";

// <local application data>/Corvane/settings.json, absent when there is no such folder.
std::optional<std::filesystem::path> settings_path();

// The file's parsed content, or absent when it cannot be read, is not a regular file (a FIFO or a
// device is never waited for), is larger than kMaxSettingsFileBytes or is not valid JSON (a
// leading byte order mark counts as not JSON). Any JSON value is returned, also one that is not
// an object; callers check the type.
std::optional<nlohmann::json> read_settings(const std::filesystem::path& path);

// The file's text for `value`: pretty-printed with two-space indentation, members in ascending
// key order, no line end after the closing brace. Absent when the value cannot be serialised
// (text that is not UTF-8).
std::optional<std::string> settings_text(const nlohmann::json& value);

// Writes `value` in the file's format, creating missing folders. The write is atomic: a
// temporary file in the same folder gets the bytes, is flushed to disk and renamed over the
// file, so a crash leaves either the old file or the new one whole; the file has mode 0600.
// Temporaries that interrupted writes left behind are removed first. A text larger than
// kMaxSettingsFileBytes, which the reader would refuse, is not written (the old file stays).
// Errors: "用户设置路径无效", "无法创建用户设置目录", "无法序列化用户设置", "无法保存用户设置".
vantorine::Status write_settings(const std::filesystem::path& path, const nlohmann::json& value);

// Protects (unprotect false) or unprotects (true) with the user's secret protector. The only
// error text is kPasswordProtectionFailed. The result of an unprotect is plaintext: it wipes
// itself when it goes.
vantorine::Result<vantorine::platform::SecretBytes> protect_password(
    vantorine::platform::SecretProtector& protector, std::span<const std::uint8_t> bytes,
    bool unprotect);
vantorine::Result<vantorine::platform::SecretBytes> protect_password(
    std::span<const std::uint8_t> bytes, bool unprotect);

// What a sharing start writes: the whole file is replaced by these six members. `password` is
// remembered (protected, as lower-case hexadecimal) when `remember_password` is on, else
// "protectedPassword" is null. When protection fails the error is kPasswordProtectionFailed and
// nothing must be written.
struct StartPreferences {
  std::string_view encoder_word;  // "auto", "nvidia" or "intel"
  std::uint32_t fps = 30;
  bool remember_password = false;
  std::string_view password;
};
vantorine::Result<nlohmann::json> start_preferences(
    const StartPreferences& start, vantorine::platform::SecretProtector& protector);

// What a stop by the user writes: every member of the previous object is kept, "version"
// becomes 3 and "resumeSharing" false. A previous file that was absent or not an object starts
// from an empty object. The result always fits the reader's limit once written: when keeping
// every member would not, only the members this program knows are kept (see below).
nlohmann::json stop_preferences(std::optional<nlohmann::json> previous);

// The members this program writes and reads; a stop's merge may drop any other.
inline constexpr std::string_view kKnownSettingsMembers[] = {
    "encoder", "fps", "protectedPassword", "rememberPassword", "resumeSharing", "version"};

// A stop's merge whose written form is larger than kMaxSettingsFileBytes keeps only the known
// members; when even those are too large (an outsized value of a known member), only "version"
// and "resumeSharing". A merge that fits is returned unchanged.
nlohmann::json fit_within_read_limit(nlohmann::json merged);

// Reads the file and writes the stop's merge of it (the sharing controller's stop). Without a
// path nothing happens.
vantorine::Status merge_stop_preferences(const std::optional<std::filesystem::path>& path);

// What a stop by the user does when writing its merge `value` failed with `failure` (a full or
// read-only folder): the old file may still say "resumeSharing": true, and the user's stop must
// win at the next start. The file is removed, which also frees its space, and `value` written
// once more; where the folder keeps the file, `value` is written over the file where it stands.
// Ok when `value` reached the file after all; else `failure`, with the file gone, or cut short
// and so unreadable, wherever the system allowed either. Where neither was allowed the file is
// not writable, which the start-up sees (saved_resume_counts).
vantorine::Status withdraw_resume_sharing(const std::filesystem::path& path,
                                          const nlohmann::json& value, vantorine::Status failure);

// Whether a saved "resumeSharing": true read from `path` may be followed: only while the file
// can be written. One that cannot may hold a resume that the user's last stop failed to clear.
bool saved_resume_counts(const std::filesystem::path& path);

// The preferences the start-up takes from the file, with the defaults for whatever is missing or
// of the wrong kind.
struct SavedPreferences {
  std::string encoder_word = "auto";  // the "encoder" text as found; the caller parses it
  std::uint32_t fps = 30;             // 1..=60 when taken from the file
  bool remember_password = false;
  std::string password;  // the remembered password, wiped when the record goes
  bool resume_sharing = false;

  SavedPreferences() = default;
  SavedPreferences(SavedPreferences&&) noexcept;
  SavedPreferences& operator=(SavedPreferences&&) noexcept;
  SavedPreferences(const SavedPreferences&) = delete;
  SavedPreferences& operator=(const SavedPreferences&) = delete;
  ~SavedPreferences();
};
SavedPreferences saved_preferences(const std::optional<nlohmann::json>& file,
                                   vantorine::platform::SecretProtector& protector);

// Lower-case hexadecimal, two digits per byte.
std::string hex_text(std::span<const std::uint8_t> bytes);
// Reads hexadecimal text of even length (upper- or lower-case digits); absent on any other text.
std::optional<vantorine::platform::SecretBytes> bytes_from_hex(std::string_view text);

}  // namespace corvane
