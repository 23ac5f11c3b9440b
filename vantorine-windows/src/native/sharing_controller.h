#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/host_options.h"
#include "contracts/sharing_backend.h"
#include "native/capture_warmup.h"
#include "native/sharing_services.h"
#include "platform/threads.h"
#include "server/host_server.h"

namespace corvane {

inline constexpr std::string_view kSharingAlreadyRunning = "共享已在运行";
inline constexpr std::string_view kSharingStoppedUnexpectedly = "共享服务意外停止";
// The relay page under which a registered device is reached: "{base}/{device code}".
inline constexpr std::string_view kDefaultRelayPageBase = "https://relay.corvane.net/p2p";

// The one SharingBackend: turns the window's HostOptions into a running host (backend, host
// server, capture warm-up, tunnel agent, saved preferences), tears it down in a fixed order and
// condenses everything into the window's status snapshot.
//
// NOT THREAD-SAFE: the window owns it and calls it from its own thread only. Shared with other
// threads are the start's warm-up cell (the warm-up thread) and the agent's status (its readers).
class SharingController final : public SharingBackend {
 public:
  // `device_id` is the start-up's --device-id; it is kept and never read (the device code comes
  // from the tunnel agent only).
  SharingController(SharingServices services, std::optional<std::string> device_id);
  // Runs the teardown; the saved preferences are left as they are.
  ~SharingController() override;

  vantorine::Result<void> start_sharing(const HostOptions& options) override;
  void stop_sharing() override;
  void stop_sharing_keep_preferences() override;
  vantorine::Result<std::string> generate_access_password() override;
  SharingStatus status_snapshot() override;

 private:
  // Agent, sharing flag, server (stopped and joined), "end" to the backend, warm-up state.
  void teardown_sharing();
  void save_start_preferences();
  std::vector<std::string> lan_urls(std::uint16_t port) const;
  std::string relay_base() const;

  SharingServices services_;
  std::optional<std::string> device_id_;
  HostOptions options_;
  std::optional<std::string> message_;
  // The warm-up cell of the current (or last) start; a fresh start gets a new one.
  std::shared_ptr<WarmupCell> warmup_ = std::make_shared<WarmupCell>(CaptureNotStarted{});
  std::unique_ptr<vantorine::ServerHandle> server_;
  std::shared_ptr<vantorine::DesktopBackend> backend_;
  std::unique_ptr<TunnelAgent> agent_;
  // The warm-up thread of the running start; joined by the teardown.
  std::unique_ptr<vantorine::platform::JoinHandle> warmup_thread_;
};

}  // namespace corvane
