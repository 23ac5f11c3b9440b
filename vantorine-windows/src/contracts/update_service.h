#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/result.h"

namespace corvane {

// The update card's state, in the order the card knows them.
struct UpdateIdle {};                 // nothing to show (the disabled service reports only this)
struct UpdateChecking {};             // a check is queued or running
struct UpdateUpToDate {};             // the last check found no newer release
struct UpdateAvailable {              // a newer release was found
  std::optional<std::uint64_t> size;  // the installer's length in bytes (the worker fills it)
  std::string version;                // the release's display text
  std::string notes;                  // at most 2,000 characters
};
struct UpdateDownloading {
  std::optional<std::uint64_t> total;  // the expected length (the worker fills it)
  std::string version;
  std::uint64_t downloaded = 0;
};
struct UpdateInstalling {  // the update script has taken over; the program is about to quit
  std::string version;
};
struct UpdateFailed {  // the last check or installation failed; shown unchanged
  std::string message;
};
using UpdateState = std::variant<UpdateIdle, UpdateChecking, UpdateUpToDate, UpdateAvailable,
                                 UpdateDownloading, UpdateInstalling, UpdateFailed>;

// The copy of the updater's shared record that the window reads every frame.
struct UpdateStatus {
  UpdateState state;
  std::string current_version;
  std::optional<std::string> last_error;  // the notice about a failed last installation
  bool restart_requested = false;         // the update script is ready: the program must quit
};

// The window's only way to the updater. Called synchronously on the window's thread; the slow
// work happens on the update worker.
class UpdateService {
 public:
  virtual ~UpdateService() = default;
  virtual UpdateStatus update_status() = 0;
  virtual void request_update_check() = 0;
  virtual vantorine::Status request_install_update() = 0;

 protected:
  UpdateService() = default;
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;
};

}  // namespace corvane
