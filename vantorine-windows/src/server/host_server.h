#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "contracts/desktop_backend.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/random_source.h"
#include "platform/threads.h"
#include "server/http/router.h"
#include "server/runtime/shutdown_watch.h"
#include "server/server_state.h"

namespace vantorine {

// What a start takes. The password buffer is overwritten with zeros over its whole capacity
// before `start_host_server` returns, whatever the outcome.
struct ServerConfig {
  std::string password;
  // 0 lets the system choose a free port.
  std::uint16_t port = 8787;
  // Bind all IPv4 addresses instead of the loopback address.
  bool lan = false;
  // Frames per second of the JPEG view, valid 1..60.
  std::uint8_t fps = 30;
};

// The services a start uses, each required: the programs' roots hand in the system's, tests
// doubles to reach failure branches and shorten the request deadline.
struct ServerEnvironment {
  // Where VANTORINE_DEV_NO_AUTH and VANTORINE_DEV_NO_AUTH_LAN are read, during the start only.
  const platform::Environment* environment = nullptr;
  platform::ThreadStarter* threads = nullptr;
  platform::RandomSource* random = nullptr;
  platform::Clock* clock = nullptr;
  // Writes one diagnostic line (without its line break); by default the process's diagnostic
  // sink (platform/diagnostics.h), which is the standard error stream unless directed.
  std::function<void(std::string_view)> error_line;
  // How long a request may take: its head (a connection's first from the accept on, a later
  // one from its first byte), then its handler (the request guard's 408).
  std::chrono::nanoseconds request_deadline = std::chrono::seconds(10);
  // How long a kept-alive connection may wait for its next request before it is closed.
  std::chrono::nanoseconds idle_limit = std::chrono::seconds(30);
  // HTTP connections served at once, in all and from one peer address. One more takes the place
  // of the oldest connection (of that peer, or of all) that has not sent a whole request yet, or
  // is closed as soon as it is accepted when there is none.
  std::size_t connection_limit = 256;
  std::size_t connections_per_peer = 32;
  // Test-only routes served beside the route table, behind the same guard.
  std::vector<Route> extra_routes;
};

// A running (or stopped) server; one owner. Destroying it stops the server first.
class ServerHandle {
 public:
  ServerHandle(std::shared_ptr<ServerState> state, std::shared_ptr<ShutdownWatch> shutdown,
               std::unique_ptr<platform::JoinHandle> thread, std::uint16_t port,
               std::function<void(std::string_view)> error_line);
  ServerHandle(ServerHandle&&) noexcept = default;
  ServerHandle& operator=(ServerHandle&&) = delete;
  ServerHandle(const ServerHandle&) = delete;
  ServerHandle& operator=(const ServerHandle&) = delete;
  ~ServerHandle();

  // The port actually bound.
  std::uint16_t port() const { return port_; }
  // Owners read `running`, `busy`, `dev_mode` and `lan` from here.
  const std::shared_ptr<ServerState>& state() const { return state_; }

 private:
  friend void stop_host_server(ServerHandle& handle);
  std::shared_ptr<ServerState> state_;
  std::shared_ptr<ShutdownWatch> shutdown_;
  std::unique_ptr<platform::JoinHandle> thread_;
  std::uint16_t port_ = 0;
  std::function<void(std::string_view)> error_line_;
};

// Checks, binds and starts the server thread "vantorine-http"; every step that can fail runs
// here, on the caller's thread, and a failure leaves nothing open. Returns as soon as the thread
// runs.
Result<ServerHandle> start_host_server(ServerConfig config, std::shared_ptr<DesktopBackend> backend,
                                       ServerEnvironment environment);

// Raises the stop signal and joins the server thread (only the first call joins). Bounded: 2 s
// of graceful shutdown, 2 s of waiting for an open session's end, plus a running backend call.
void stop_host_server(ServerHandle& handle);

}  // namespace vantorine
