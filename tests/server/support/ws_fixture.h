#pragma once

// Shared set-up of the WebSocket session tests: a host server with its scripted backend, a live
// login session for the test's browser, and helpers to open sessions and read their endings.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "contracts/doubles/scripted_backend.h"
#include "server/server_state.h"
#include "support/test_server.h"
#include "support/ws_session_steps.h"
#include "support/ws_test_client.h"

namespace vantorine::testing {

inline std::string message_of(const std::string& error_json) {
  const std::string prefix = R"({"message":")";
  const std::string suffix = R"(","type":"error"})";
  if (error_json.rfind(prefix, 0) != 0 || error_json.size() < prefix.size() + suffix.size() ||
      error_json.compare(error_json.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return "not an error message: " + error_json;
  }
  return error_json.substr(prefix.size(), error_json.size() - prefix.size() - suffix.size());
}

class WsSessionTest : public ::testing::Test {
 protected:
  static constexpr const char* kToken =
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

  void SetUp() override { start(); }

  void start(ServerConfig config = TestServer::default_config(),
             ServerEnvironment environment = {}) {
    auto started = TestServer::start(std::move(config), std::move(environment));
    ASSERT_TRUE(started.ok()) << started.error_text();
    server = std::move(started.value());
    backend().set_supported_formats({"jpeg", "hevc-fmp4"});
    backend().script("status", platform::ScriptedBackend::Step::reply(kStatus));
    add_login(kToken);
  }

  platform::ScriptedBackend& backend() { return *server->backend; }
  std::uint16_t port() const { return server->port(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
  Headers browser(const std::string& token = kToken) const {
    return {{"Origin", origin()}, {"Cookie", "vantorine_session=" + token}};
  }
  // The browser's upgrade request headers, for a client that writes the request itself.
  Headers upgrade_headers() const {
    Headers headers = {{"Connection", "Upgrade"},
                       {"Upgrade", "websocket"},
                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                       {"Sec-WebSocket-Version", "13"}};
    for (const auto& header : browser()) {
      headers.push_back(header);
    }
    return headers;
  }

  // A login session as POST "/api/login" makes it.
  void add_login(const std::string& token) { add_login_session(server->state(), token); }
  void revoke_login(const std::string& token) {
    ServerState& state = server->state();
    std::lock_guard lock(state.auth_mutex);
    state.auth.sessions.erase(token);
  }

  // Opens a session and reads its hello.
  std::unique_ptr<WsTestClient> open_session(std::string* hello = nullptr) {
    return open_browser_session(port(), kToken, hello);
  }

  std::size_t end_requests() const {
    std::size_t count = 0;
    for (const auto& request : server->backend->requests()) {
      count += request.type == "end";
    }
    return count;
  }

  // Waits until the session task has finished (permit back); false after `limit`.
  bool session_gone(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (server->state().desktop_slot.available() == 1) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  static constexpr const char* kStatus = R"({"capture":true,"control":false,"ready":true})";

  std::unique_ptr<TestServer> server;
};

}  // namespace vantorine::testing
