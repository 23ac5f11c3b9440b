#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "contracts/host_options.h"

namespace corvane {

// The capture warm-up's outcome, shared between the sharing controller and the warm-up thread.
struct CaptureNotStarted {};  // no warm-up since the last stop (also set by the teardown)
struct CaptureWarmingUp {};   // set by the controller just before the warm-up thread starts
struct CaptureReady {         // the capture delivered: first picture size and frame rate
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
};
struct CaptureFailed {  // the warm-up gave up; the text says why
  std::string message;
};
using CaptureState = std::variant<CaptureNotStarted, CaptureWarmingUp, CaptureReady, CaptureFailed>;

// What the window shows of the running share: one snapshot, copied by value.
struct SharingStatus {
  std::vector<std::string> lan_urls;        // "http://{ip}:{port}" while sharing with LAN access
  std::optional<std::string> device_code;   // as the tunnel agent reported it
  std::optional<std::string> local_url;     // "http://127.0.0.1:{port}" while sharing
  std::optional<std::string> p2p_url;       // "{relay}/{device code}"
  std::optional<std::string> error;         // the problem to show as an error
  std::optional<std::string> agent_notice;  // the agent's error, else its message
  std::optional<std::string> media_notice;  // the backend's "mediaError", else its "encoder"
  CaptureState capture;                     // copy of the warm-up state
  std::uint16_t port = 0;                   // the configured port
  bool running = false;                     // a host server is held
  bool p2p = false;                         // the options' allow_p2p
  bool viewer_connected = false;            // a browser session is open
  bool remote_control = false;              // that browser has control switched on
};

// The sharing controller as the window sees it. Every operation is called on the window's
// thread and none is reentrant with another; a slow start holds the caller's frame.
class SharingBackend {
 public:
  virtual ~SharingBackend() = default;

  // Starts a host with these options. A refusal changes nothing and returns the text to show.
  virtual vantorine::Result<void> start_sharing(const HostOptions& options) = 0;
  // The user's stop: records in the saved preferences that sharing should not resume.
  virtual void stop_sharing() = 0;
  // The stop used when the program quits: the saved preferences stay as they are.
  virtual void stop_sharing_keep_preferences() = 0;
  // A new random access password, which counts from the next start.
  virtual vantorine::Result<std::string> generate_access_password() = 0;
  virtual SharingStatus status_snapshot() = 0;

 protected:
  SharingBackend() = default;
  SharingBackend(const SharingBackend&) = delete;
  SharingBackend& operator=(const SharingBackend&) = delete;
};

}  // namespace corvane
