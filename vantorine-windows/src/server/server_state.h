#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "contracts/desktop_backend.h"
#include "platform/clock.h"
#include "platform/random_source.h"
#include "server/runtime/keyed_hash.h"
#include "server/runtime/permit_pool.h"
#include "server/runtime/shutdown_watch.h"

namespace vantorine {

// Password check material, login attempts and login sessions; always used under
// `ServerState::auth_mutex`, each holder for one handler step only, never across a wait.
struct AuthState {
  AuthState() = default;
  AuthState(const AuthState&) = delete;
  AuthState& operator=(const AuthState&) = delete;
  ~AuthState();

  // 64 lower-case hex characters.
  std::string salt;
  // SHA-256 over the bytes of `salt` followed by the bytes of the effective password.
  std::array<std::uint8_t, 32> password_digest{};
  // Login attempts of all peers, oldest first.
  std::deque<platform::MonoTime> attempts;
  // Login attempts per peer IP, oldest first.
  std::unordered_map<boost::asio::ip::address, std::deque<platform::MonoTime>, KeyedHash>
      attempts_by_ip;
  // Live login sessions: token -> expiry.
  std::unordered_map<std::string, platform::MonoTime, KeyedHash, std::equal_to<>> sessions;
  // Set when a holder failed (threw) in the middle of a step: the record may be half changed,
  // so every later holder answers with its "unusable" text instead (see with_auth).
  bool unusable = false;
};

// The server's shared record, made once per start and shared by the handle, the server thread
// and every handler; it lives until the last holder lets it go (it may outlive the runtime).
struct ServerState {
  ServerState() = default;
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // 64 lower-case hex characters identifying this server instance.
  std::string host_instance;
  // 1/fps seconds, to the nanosecond (truncated): the JPEG pacing of a session.
  std::chrono::nanoseconds frame_interval{};
  std::shared_ptr<DesktopBackend> backend;
  // Held by the one open WebSocket session.
  PermitPool desktop_slot{1};
  // One per request inside the guard.
  PermitPool request_permits{64};
  // Sessions watch it; the server's main task raises it when serving ends.
  std::shared_ptr<ShutdownWatch> shutdown;

  std::mutex auth_mutex;
  AuthState auth;

  // The bound port (the Host rule compares against it).
  std::uint16_t port = 0;
  // The listener is bound to 0.0.0.0.
  bool lan = false;
  // Development no-authentication mode.
  bool dev_mode = false;

  // A browser WebSocket session is open. Written by atomic exchange only.
  std::atomic<bool> busy{false};
  // Cleared by the server thread when the server's main task has ended.
  std::atomic<bool> running{true};

  // How long the head of a request may take (then the connection closes): a connection's first
  // from the accept, a later one from its first byte; and how long the request guard lets a
  // handler run before answering 408. Ten seconds; tests shorten it through the server's start
  // environment.
  std::chrono::nanoseconds request_deadline = std::chrono::seconds(10);
  // How long a kept-alive connection may wait for its next request before it is closed, and how
  // many HTTP connections are served at once, in all and from one peer address (see
  // ConnectionTracker). Thirty seconds, 256 and 32; tests change them through the start
  // environment.
  std::chrono::nanoseconds idle_limit = std::chrono::seconds(30);
  std::size_t connection_limit = 256;
  std::size_t connections_per_peer = 32;

  // Services the handlers use, from the start environment.
  platform::Clock* clock = nullptr;
  platform::RandomSource* random = nullptr;
  // Writes one diagnostic line (without its line break); the process's diagnostic sink unless
  // the start environment names another.
  std::function<void(std::string_view)> error_line;
};

}  // namespace vantorine
