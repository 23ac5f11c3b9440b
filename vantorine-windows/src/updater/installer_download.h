#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/https_fetch.h"
#include "updater/available_update.h"
#include "updater/shared_update_state.h"

namespace corvane {

// The whole download, from the request to the last byte, must be over within a minute plus the
// time the installer's size takes at 32 KiB/s (a link of 256 kbit/s): for 100 MB about 52
// minutes, for the largest installer (2 GiB) about 18 hours.
inline constexpr std::chrono::seconds kInstallerDeadlineBase{60};
inline constexpr std::uint64_t kSlowestInstallerBytesPerSecond = 32 * 1024;
std::chrono::milliseconds installer_deadline(std::uint64_t installer_bytes);

// Fetches the installer of `update` into `part_path` (created new, runnable by its owner),
// hashing it as it streams, in reads of 64 KiB; posts Downloading progress at most every
// 150 ms on `clock`, and the full count at the end. Refuses a Content-Length that differs from
// the manifest before the file is created, stops at the first byte beyond the manifest's size,
// and refuses a short body or a wrong digest; the file is flushed to the disk. The request's
// deadline is installer_deadline() of the manifest's size. On a failure the partial file stays
// where it is.
vantorine::Status download_installer(vantorine::platform::HttpsFetcher& https,
                                     const vantorine::platform::Clock& clock,
                                     SharedUpdateState& state, const AvailableUpdate& update,
                                     const std::filesystem::path& part_path);

}  // namespace corvane
