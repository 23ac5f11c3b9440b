#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane {

// The installer entry of the manifest.
struct InstallerInfo {
  std::string url;
  std::string sha256;
  std::uint64_t bytes = 0;
};

// The update manifest as read; its values are judged by the check, not by the reader.
struct UpdateManifest {
  std::uint32_t schema_version = 0;
  std::string product;
  std::string platform;
  std::string channel;
  std::string variant;
  std::string version;
  std::optional<std::string> display_version;
  std::optional<std::string> notes;
  InstallerInfo installer;
};

// The most a manifest may hold.
inline constexpr std::size_t kManifestLimit = 262'144;

// Reads one manifest object, strictly: the JSON syntax of the host's reader, only white space
// after the object, no key twice (at any depth), every required key with its JSON type; keys
// not known are ignored. A leading UTF-8 byte order mark is not the caller's business here:
// `text` starts at the JSON. An Error carries the reader's English description.
vantorine::Result<UpdateManifest> read_update_manifest(std::string_view text);

// Four 16-bit numbers from "1" to "1.2.3.4": one to four dot-separated parts of ASCII digits
// (leading zeros allowed), missing parts 0. Anything else is none.
using ReleaseVersion = std::array<std::uint16_t, 4>;
std::optional<ReleaseVersion> parse_version(std::string_view text);

// Passes 64 hexadecimal digits of either case, else "安装包 SHA-256 无效".
vantorine::Status check_sha256_text(std::string_view text);

}  // namespace corvane
