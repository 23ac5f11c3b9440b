#pragma once

#include <string_view>

#include "platform/https_fetch.h"
#include "updater/available_update.h"

namespace corvane {

// One check: fetches the manifest at `manifest_url` with a new client, reads at most 256 KiB of
// it and judges it (below). Failures carry the texts the update card shows.
UpdateCheckOutcome check_for_update(vantorine::platform::HttpsFetcher& https,
                                    std::string_view manifest_url);

// Judges a manifest body that is within the size limit: byte order mark, strict reading,
// product fields, versions; and only for a newer release the installer's address, digest and
// size, and the display texts.
UpdateCheckOutcome judge_manifest(std::string_view body);

}  // namespace corvane
