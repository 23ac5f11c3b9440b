/*
 * Turns the settings file's JSON into the start-up's preferences, and builds the objects that a
 * sharing start and a user's stop write back. A start replaces the whole file with six members,
 * with the password protected and stored as lower-case hexadecimal. A stop merges into the
 * previous object, clears "resumeSharing" and drops members until the text fits the reader's byte
 * limit. When that write fails, withdraw_resume_sharing removes or overwrites the file instead.
 * SavedPreferences wipes its password on every move and on destruction.
 */
#include <utility>

#include "common/secure_zero.h"
#include "common/utf8.h"
#include "platform/regular_file.h"
#include "settings/settings_file.h"

namespace corvane {
namespace {

// The fps used when the file's value is missing or outside 1..=60.
constexpr std::uint32_t kDefaultFps = 30;
// Written by both start and stop; nothing in this file reads it back.
constexpr std::int64_t kFileVersion = 3;

// The value of one hexadecimal digit in either case, or -1 for any other character, which makes
// bytes_from_hex fail.
int hex_digit(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// True only for a JSON boolean true: the string "true" or the number 1 counts as false.
bool is_true(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// "fps" counts only as a non-negative integer in 1..=60: 45.0, -5 and "45" give the default.
std::uint32_t saved_fps(const nlohmann::json& object) {
  const auto found = object.find("fps");
  // is_number_unsigned already rules out negatives, floats and text, so the unsigned read below
  // cannot change a sign.
  if (found == object.end() || !found->is_number_unsigned()) return kDefaultFps;
  const auto fps = found->get<std::uint64_t>();
  return fps >= 1 && fps <= 60 ? static_cast<std::uint32_t>(fps) : kDefaultFps;
}

// The remembered password, or empty on any failure on the way (silently, as the start-up
// wants). Every buffer that held the password is wiped.
std::string remembered_password(const nlohmann::json& object,
                                vantorine::platform::SecretProtector& protector) {
  const auto found = object.find("protectedPassword");
  if (found == object.end() || !found->is_string()) return {};
  const auto& hex = found->get_ref<const std::string&>();
  // Checked before decoding, so an outsized text is never turned into bytes or handed to the
  // protector.
  if (hex.size() > kMaxProtectedPasswordChars) return {};
  std::optional<vantorine::platform::SecretBytes> blob = bytes_from_hex(hex);
  if (!blob) return {};
  auto plaintext = protect_password(protector, *blob, /*unprotect=*/true);
  if (!plaintext) return {};
  const std::string_view text(reinterpret_cast<const char*>(plaintext->data()), plaintext->size());
  // A blob that unprotects to bytes that are not UTF-8 gives no password at all, never part of
  // one.
  if (!vantorine::is_valid_utf8(text)) return {};
  return std::string(text);
}

}  // namespace

// High nibble first: the bytes 0x0f, 0xa7 give "0fa7".
std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

std::optional<vantorine::platform::SecretBytes> bytes_from_hex(std::string_view text) {
  // Digits are taken in pairs, so an odd length such as "abc" is refused as a whole.
  if (text.size() % 2 != 0) return std::nullopt;
  vantorine::platform::SecretBytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, "A7" gives 10 * 16 + 7 = 167.
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

vantorine::Result<nlohmann::json> start_preferences(
    const StartPreferences& start, vantorine::platform::SecretProtector& protector) {
  // Null rather than a missing key, so a start always writes all six members.
  nlohmann::json protected_password = nullptr;
  if (start.remember_password) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(start.password.data());
    auto blob = protect_password(protector, std::span(bytes, start.password.size()),
                                 /*unprotect=*/false);
    // On failure no object is returned, so the caller has nothing to write and the old file stays.
    if (!blob) return blob.error();
    protected_password = hex_text(*blob);
  }
  return nlohmann::json{
      {"encoder", start.encoder_word},
      {"fps", start.fps},
      {"protectedPassword", std::move(protected_password)},
      {"rememberPassword", start.remember_password},
      {"resumeSharing", true},
      {"version", kFileVersion},
  };
}

nlohmann::json stop_preferences(std::optional<nlohmann::json> previous) {
  // A previous value that is an array, number or string is dropped rather than merged into.
  nlohmann::json merged =
      previous && previous->is_object() ? std::move(*previous) : nlohmann::json::object();
  merged["version"] = kFileVersion;
  merged["resumeSharing"] = false;
  return fit_within_read_limit(std::move(merged));
}

// The reader takes at most kMaxSettingsFileBytes, and the merge can outgrow that: it keeps what
// another writer put in a compact file and writes it pretty-printed, several times larger. Such a
// file would cost every preference and the remembered password at the next start.
nlohmann::json fit_within_read_limit(nlohmann::json merged) {
  const auto fits = [](const nlohmann::json& value) {
    const std::optional<std::string> text = settings_text(value);
    return text && text->size() <= kMaxSettingsFileBytes;
  };
  // Tried in order: the full merge, then only the known members, then just "resumeSharing" and
  // "version", which always fit.
  if (fits(merged)) return merged;
  nlohmann::json known = nlohmann::json::object();
  for (const std::string_view name : kKnownSettingsMembers) {
    const auto found = merged.find(name);
    if (found != merged.end()) known[std::string(name)] = std::move(*found);
  }
  if (fits(known)) return known;
  return nlohmann::json{{"resumeSharing", false}, {"version", kFileVersion}};
}

vantorine::Status merge_stop_preferences(const std::optional<std::filesystem::path>& path) {
  // Without a local application data folder the stop succeeds without writing.
  if (!path) return {};
  // An absent, oversized or invalid file reads as nullopt, so the merge starts from an empty
  // object.
  return write_settings(*path, stop_preferences(read_settings(*path)));
}

vantorine::Status withdraw_resume_sharing(const std::filesystem::path& path,
                                          const nlohmann::json& value, vantorine::Status failure) {
  std::error_code error;
  // remove returns true only when it actually removed a file; false with no error means there was
  // none.
  if (std::filesystem::remove(path, error)) {
    // The file's own space is free now: the merge usually fits where it did.
    if (write_settings(path, value)) return {};
    return failure;
  }
  // No file at all: nothing is left that could resume.
  if (!error) return failure;
  const std::optional<std::string> text = settings_text(value);
  // Removal failed, but the file exists: the reader's limit is checked here because
  // overwrite_regular_file gets the text as it is.
  if (text && text->size() <= kMaxSettingsFileBytes &&
      vantorine::platform::overwrite_regular_file(path, *text)) {
    return {};
  }
  return failure;
}

bool saved_resume_counts(const std::filesystem::path& path) {
  // A read-only file may still hold a resume that a failed stop could not clear.
  return vantorine::platform::regular_file_writable(path);
}

SavedPreferences::SavedPreferences(SavedPreferences&& other) noexcept
    : encoder_word(std::move(other.encoder_word)),
      fps(other.fps),
      remember_password(other.remember_password),
      password(std::move(other.password)),
      resume_sharing(other.resume_sharing) {
  // Clears whatever the move left in the source, so no second copy of the password outlives it.
  vantorine::secure_clear(other.password);
}

SavedPreferences& SavedPreferences::operator=(SavedPreferences&& other) noexcept {
  // Without this guard a self-move would wipe its own password.
  if (this != &other) {
    // The old password is wiped before it is replaced, so it does not linger in released memory.
    vantorine::secure_clear(password);
    encoder_word = std::move(other.encoder_word);
    fps = other.fps;
    remember_password = other.remember_password;
    password = std::move(other.password);
    vantorine::secure_clear(other.password);
    resume_sharing = other.resume_sharing;
  }
  return *this;
}

SavedPreferences::~SavedPreferences() {
  vantorine::secure_clear(password);
}

SavedPreferences saved_preferences(const std::optional<nlohmann::json>& file,
                                   vantorine::platform::SecretProtector& protector) {
  SavedPreferences saved;
  // A file that is absent or not an object gives every default.
  if (!file || !file->is_object()) return saved;
  const nlohmann::json& object = *file;
  if (const auto encoder = object.find("encoder");
      encoder != object.end() && encoder->is_string()) {
    saved.encoder_word = encoder->get<std::string>();
  }
  saved.fps = saved_fps(object);
  saved.remember_password = is_true(object, "rememberPassword");
  // The password is only decoded when the file also says to remember it.
  if (saved.remember_password) saved.password = remembered_password(object, protector);
  saved.resume_sharing = is_true(object, "resumeSharing");
  return saved;
}

}  // namespace corvane
