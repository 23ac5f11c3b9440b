/*
 * Streams the installer into a new file and checks it against the manifest. download_installer
 * opens the request with a deadline from installer_deadline and compares any Content-Length with
 * the manifest's size. It then reads the body into one heap buffer, writing, hashing and counting
 * each chunk and posting progress to the shared state. Size and SHA-256 are compared at the end,
 * before the file is flushed and closed.
 */
#include "updater/installer_download.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "common/text_helpers.h"
#include "platform/crypto.h"
#include "platform/new_file.h"
#include "updater/update_fetch.h"

namespace corvane {
namespace {

constexpr std::size_t kReadSize = 65'536;
constexpr std::chrono::milliseconds kProgressInterval{150};

// Only A to Z are folded, so header names and hex digests match in any letter case while every
// other byte must be equal.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A Content-Length value: an optional "+", then one or more ASCII digits, at most 2^64 - 1.
std::optional<std::uint64_t> content_length_value(std::string_view text) {
  // The sign is removed before the empty test, so "+" alone is refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The overflow test runs before the multiply. With value 1844674407370955161 and digit 6,
    // (UINT64_MAX - 6) / 10 is 1844674407370955160, so the value is refused; with digit 5 the
    // bound is 1844674407370955161 and 18446744073709551615 is accepted.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::chrono::milliseconds installer_deadline(std::uint64_t installer_bytes) {
  // For 100,000,000 bytes: 100,000,000 × 1000 / 32,768 is 3,051,757 ms, plus 60,000 ms, about 52
  // minutes. For 2 GiB the product 2^31 × 1000 still fits easily in 64 bits.
  return kInstallerDeadlineBase +
         std::chrono::milliseconds(installer_bytes * 1000 / kSlowestInstallerBytesPerSecond);
}

vantorine::Status download_installer(vantorine::platform::HttpsFetcher& https,
                                     const vantorine::platform::Clock& clock,
                                     SharedUpdateState& state, const AvailableUpdate& update,
                                     const std::filesystem::path& part_path) {
  auto response = fetch_update(https, update.url, installer_deadline(update.bytes));
  if (!response) return response.error();
  // Only the first Content-Length header is checked; without one, the size is enforced only while
  // reading.
  for (const vantorine::platform::HttpsHeader& header : (*response)->headers()) {
    if (!equal_ignoring_ascii_case(header.name, "Content-Length")) continue;
    const std::optional<std::uint64_t> length = content_length_value(header.value);
    if (!length) return vantorine::make_error("服务器安装包大小无效");
    if (*length != update.bytes) return vantorine::make_error("服务器安装包大小与清单不一致");
    break;
  }

  auto file = vantorine::platform::NewFile::create(part_path, /*program=*/true);
  if (!file) return vantorine::make_error("创建临时安装包失败: " + file.error_text());

  // A digest that cannot start is reported as a failed check, so nothing is read from the body.
  std::optional<vantorine::platform::Sha256> digest = vantorine::platform::Sha256::start();
  if (!digest) {
    return vantorine::make_error("安装包 SHA-256 校验失败，已拒绝安装");
  }
  vantorine::platform::MonoTime last_progress = clock.now();
  std::uint64_t received = 0;
  // The 64 KiB buffer lives on the heap rather than the thread's stack and is reused for every
  // read.
  auto buffer = std::make_unique<std::array<std::uint8_t, kReadSize>>();
  for (;;) {
    auto count = (*response)->read_body(*buffer);
    if (!count) return vantorine::make_error("下载安装包时网络中断: " + count.error_text());
    // A read of zero bytes marks the end of the body.
    if (*count == 0) break;
    received += *count;
    // The count is checked before the chunk is written, so no byte beyond the manifest's size
    // reaches the file.
    if (received > update.bytes) return vantorine::make_error("安装包超出清单大小，已中止下载");
    const std::span<const std::uint8_t> bytes(buffer->data(), *count);
    if (vantorine::Status written = file->write_all(bytes); !written) {
      return vantorine::make_error("写入安装包失败: " + written.error_text());
    }
    digest->add(bytes);
    const vantorine::platform::MonoTime now = clock.now();
    // Progress is posted only when more than 150 ms have passed since the last post, so a fast
    // link does not take the state lock for every chunk.
    if (now - last_progress > kProgressInterval) {
      state.set_update_state(UpdateDownloading{update.bytes, update.display_version, received},
                             false);
      last_progress = now;
    }
  }
  // A body that ends early is refused here, before the digest is compared.
  if (received != update.bytes) return vantorine::make_error("安装包下载不完整，大小校验失败");

  const std::optional<vantorine::platform::Sha256Digest> sum = digest->finish();
  std::string hex;
  // The digest is written in lower-case hex and compared ignoring case, so upper-case digits in
  // the manifest still match.
  if (sum) vantorine::append_hex_lower(hex, *sum);
  if (!sum || !equal_ignoring_ascii_case(hex, update.sha256)) {
    return vantorine::make_error("安装包 SHA-256 校验失败，已拒绝安装");
  }
  // The full count is posted after the digest matches, because the throttled posts in the loop can
  // miss the last chunks.
  state.set_update_state(UpdateDownloading{update.bytes, update.display_version, update.bytes},
                         false);
  // The flush comes before the close so that the bytes are on the disk before the caller renames
  // the file.
  if (vantorine::Status flushed = file->flush_to_disk(); !flushed) {
    return vantorine::make_error("保存安装包失败: " + flushed.error_text());
  }
  if (vantorine::Status closed = file->close(); !closed) {
    return vantorine::make_error("保存安装包失败: " + closed.error_text());
  }
  return {};
}

}  // namespace corvane
