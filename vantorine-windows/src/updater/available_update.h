#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace corvane {

// One release found by a check, as the worker built it from the manifest.
struct AvailableUpdate {
  std::string version;          // the manifest's "version" as written (cache folder, plan)
  std::string display_version;  // what the update card shows
  std::string notes;            // at most 2,000 characters
  std::string url;              // the installer's download address
  std::string sha256;           // 64 hexadecimal digits, letter case as in the manifest
  std::uint64_t bytes = 0;      // the installer's length, 1 to 2,147,483,648

  bool operator==(const AvailableUpdate&) const = default;
};

// The messages of the command channel from the window's service to the worker.
struct CheckCommand {};
struct InstallCommand {
  AvailableUpdate update;
};
using UpdateCommand = std::variant<CheckCommand, InstallCommand>;

// What a check found: a newer release, none, or the reason it failed (shown unchanged).
struct NoNewerRelease {};
struct CheckFailure {
  std::string message;
};
using UpdateCheckOutcome = std::variant<AvailableUpdate, NoNewerRelease, CheckFailure>;

}  // namespace corvane
