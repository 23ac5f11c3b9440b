/*
 * Reads the manifest JSON into an UpdateManifest with strict types and required members, and
 * parses version and digest text for judge_manifest. Each step returns the first error it meets,
 * so the text a broken manifest gets depends on the reading order: schemaVersion, the five product
 * strings, the two optional texts, then installer with url, sha256 and bytes.
 */
#include "updater/update_manifest.h"

#include "common/json_fields.h"
#include "common/json_reader.h"
#include "common/text_helpers.h"

namespace corvane {
namespace {

using vantorine::JsonKind;
using vantorine::JsonValue;

// The member called `name`, or nullptr. Names are unique: the document reader refuses repeats.
const JsonValue* member(const JsonValue& object, std::string_view name) {
  for (const vantorine::JsonMember& entry : object.members) {
    if (entry.name == name) return &entry.value;
  }
  return nullptr;
}

vantorine::Result<const JsonValue*> required(const JsonValue& object, std::string_view name) {
  const JsonValue* value = member(object, name);
  if (value == nullptr) return vantorine::make_error("missing field `" + std::string(name) + "`");
  return value;
}

vantorine::Result<std::string> required_string(const JsonValue& object, std::string_view name) {
  auto value = required(object, name);
  if (!value) return value.error();
  auto text = vantorine::json_string(**value);
  if (!text) return text.error();
  return std::string(*text);
}

vantorine::Result<std::optional<std::string>> optional_string(const JsonValue& object,
                                                              std::string_view name) {
  // A missing member reaches json_optional as nullptr; a result without a value becomes an empty
  // optional rather than an error.
  auto text = vantorine::json_optional(member(object, name), vantorine::json_string);
  if (!text) return text.error();
  if (!text->has_value()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**text));
}

vantorine::Result<InstallerInfo> read_installer(const JsonValue& value) {
  if (value.kind != JsonKind::Object) {
    return vantorine::json_type_error(value, "struct InstallerInfo");
  }
  InstallerInfo installer;
  auto url = required_string(value, "url");
  if (!url) return url.error();
  installer.url = std::move(*url);
  auto sha256 = required_string(value, "sha256");
  if (!sha256) return sha256.error();
  installer.sha256 = std::move(*sha256);
  auto bytes = required(value, "bytes");
  if (!bytes) return bytes.error();
  // Any unsigned 64-bit count is taken here; judge_manifest enforces the 1 byte to 2 GiB range
  // later, and only for a newer release.
  auto count = vantorine::json_u64(**bytes);
  if (!count) return count.error();
  installer.bytes = *count;
  return installer;
}

}  // namespace

vantorine::Result<UpdateManifest> read_update_manifest(std::string_view text) {
  auto document = vantorine::JsonDocument::parse(text);
  if (!document) return document.error();
  const JsonValue& root = document->root();
  if (root.kind != JsonKind::Object)
    return vantorine::json_type_error(root, "struct UpdateManifest");

  UpdateManifest manifest;
  auto schema = required(root, "schemaVersion");
  if (!schema) return schema.error();
  auto schema_version = vantorine::json_u32(**schema);
  if (!schema_version) return schema_version.error();
  manifest.schema_version = *schema_version;

  const std::pair<const char*, std::string*> texts[] = {{"product", &manifest.product},
                                                        {"platform", &manifest.platform},
                                                        {"channel", &manifest.channel},
                                                        {"variant", &manifest.variant},
                                                        {"version", &manifest.version}};
  // The table's order is the order in which errors for these five required strings are reported.
  for (const auto& [name, field] : texts) {
    auto value = required_string(root, name);
    if (!value) return value.error();
    *field = std::move(*value);
  }
  auto display = optional_string(root, "displayVersion");
  if (!display) return display.error();
  manifest.display_version = std::move(*display);
  auto notes = optional_string(root, "notes");
  if (!notes) return notes.error();
  manifest.notes = std::move(*notes);

  auto installer_value = required(root, "installer");
  if (!installer_value) return installer_value.error();
  auto installer = read_installer(**installer_value);
  if (!installer) return installer.error();
  manifest.installer = std::move(*installer);
  return manifest;
}

std::optional<ReleaseVersion> parse_version(std::string_view text) {
  ReleaseVersion version{};
  // part counts the filled elements. All elements start at zero, so "1.2" leaves every later
  // element 0.
  std::size_t part = 0;
  for (;;) {
    // Starting a part with every element already filled means the text has more parts than
    // ReleaseVersion holds, so it is refused.
    if (part == version.size()) return std::nullopt;
    const std::size_t dot = text.find('.');
    const std::string_view digits = text.substr(0, dot);
    // An empty part refuses text such as "", "1..2", "1." or ".1".
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps value at most 65535 before the next multiply, so 65535 *
      // 10 + 9 still fits in 32 bits, and 65536 is refused at its last digit.
      if (value > 65535) return std::nullopt;
    }
    version[part++] = static_cast<std::uint16_t>(value);
    // Example: "1.2.3" fills elements 0 to 2 with 1, 2 and 3, and returns at the last part, which
    // has no dot after it.
    if (dot == std::string_view::npos) return version;
    text.remove_prefix(dot + 1);
  }
}

vantorine::Status check_sha256_text(std::string_view text) {
  // 64 hexadecimal digits are the 32 bytes of a SHA-256 digest; any other length or any non-hex
  // character is refused.
  if (text.size() != 64) return vantorine::make_error("安装包 SHA-256 无效");
  for (char c : text) {
    if (vantorine::hex_digit_value(c) < 0) return vantorine::make_error("安装包 SHA-256 无效");
  }
  return {};
}

}  // namespace corvane
