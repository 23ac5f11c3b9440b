/*
 * Turns a fetched manifest into an outcome. check_for_update reads the body up to one byte past
 * the manifest limit and hands it to judge_manifest. judge_manifest reads the JSON, matches the
 * fixed product fields and compares versions, and only then checks the installer fields and builds
 * the update to show. Each refusal is a CheckFailure carrying the text to display.
 */
#include "updater/update_check.h"

#include <array>
#include <cstdint>
#include <string>

#include "common/release_identity.h"
#include "updater/unicode_text.h"
#include "updater/update_fetch.h"
#include "updater/update_manifest.h"
#include "updater/update_url.h"

namespace corvane {
namespace {

constexpr std::uint64_t kInstallerLimit = 2'147'483'648;  // 2 GiB

CheckFailure failure(std::string text) {
  return CheckFailure{std::move(text)};
}

}  // namespace

UpdateCheckOutcome judge_manifest(std::string_view body) {
  // The UTF-8 byte order mark is dropped first, so a manifest saved with one is still read.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto read = read_update_manifest(body);
  if (!read) return failure("更新清单格式无效: " + read.error_text());
  const UpdateManifest& manifest = *read;
  if (manifest.schema_version != 1 || manifest.product != "Corvane" ||
      manifest.platform != "windows-x64" || manifest.channel != "experimental" ||
      manifest.variant != "gpu-nv12-v1-fmp4-no-jpeg") {
    return failure("更新清单的格式版本、产品、平台、渠道或构建分支不匹配");
  }
  const auto running = parse_version(vantorine::kReleaseVersion);
  if (!running) return failure("本地版本号无效，无法安全比较版本");
  const auto offered = parse_version(manifest.version);
  if (!offered) return failure("更新清单版本号无效");
  // Element by element from the first: the first difference decides.
  if (!(*offered > *running)) return NoNewerRelease{};

  if (vantorine::Status allowed = check_update_url(manifest.installer.url); !allowed) {
    return failure(allowed.error_text());
  }
  if (vantorine::Status digest = check_sha256_text(manifest.installer.sha256); !digest) {
    return failure(digest.error_text());
  }
  if (manifest.installer.bytes < 1 || manifest.installer.bytes > kInstallerLimit) {
    return failure("更新清单中的安装包大小无效 (必须在 1 字节至 2 GiB 之间)");
  }

  AvailableUpdate update;
  update.version = manifest.version;
  // A display version that is absent or only white space falls back to the version with a v in
  // front, so 1.4.0 shows as v1.4.0.
  if (manifest.display_version && !is_all_unicode_white_space(*manifest.display_version)) {
    // Cut by characters, not bytes, and not trimmed.
    update.display_version = std::string(first_characters(*manifest.display_version, 100));
  } else {
    update.display_version = "v" + manifest.version;
  }
  if (manifest.notes) update.notes = std::string(first_characters(*manifest.notes, 2000));
  update.url = manifest.installer.url;
  update.sha256 = manifest.installer.sha256;
  update.bytes = manifest.installer.bytes;
  return update;
}

UpdateCheckOutcome check_for_update(vantorine::platform::HttpsFetcher& https,
                                    std::string_view manifest_url) {
  auto response = fetch_update(https, manifest_url);
  if (!response) return failure(response.error_text());
  // One byte past the limit tells an oversized manifest from one that fills it exactly.
  std::string body;
  std::array<std::uint8_t, 16'384> piece;
  while (body.size() <= kManifestLimit) {
    // With the body at exactly kManifestLimit, room is 1. One more byte ends the loop one byte too
    // long and is refused, while a read of 0 breaks at the limit and the body is judged.
    const std::size_t room = kManifestLimit + 1 - body.size();
    auto count = (*response)->read_body(std::span(piece.data(), std::min(room, piece.size())));
    if (!count) return failure("读取更新清单失败: " + count.error_text());
    if (*count == 0) break;
    body.append(reinterpret_cast<const char*>(piece.data()), *count);
  }
  if (body.size() > kManifestLimit) return failure("更新清单过大，已拒绝");
  return judge_manifest(body);
}

}  // namespace corvane
