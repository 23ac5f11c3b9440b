#pragma once

#include <chrono>
#include <string_view>

#include "platform/https_fetch.h"
#include "updater/available_update.h"

namespace corvane {

// The whole manifest request, from the request to the body's last byte, must be over within this
// time. Without it a server that sends a byte a second would hold the check ("正在检查新版本…")
// for days at the size limit, and the six-hourly checks would wait behind it.
inline constexpr std::chrono::seconds kManifestDeadline{60};

// One check: fetches the manifest at `manifest_url` with a new client, reads at most 256 KiB of
// it within `deadline` and judges it (below). Failures carry the texts the update card shows; a
// check that ran out of time fails with "请求更新服务器失败: {}" or "读取更新清单失败: {}",
// whose description names the deadline.
UpdateCheckOutcome check_for_update(vantorine::platform::HttpsFetcher& https,
                                    std::string_view manifest_url,
                                    std::chrono::milliseconds deadline = kManifestDeadline);

// Judges a manifest body that is within the size limit: byte order mark, strict reading,
// product fields, versions; and only for a newer release the installer's address, digest and
// size, and the display texts.
UpdateCheckOutcome judge_manifest(std::string_view body);

}  // namespace corvane
