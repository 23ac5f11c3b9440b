#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/doubles/scripted_backend.h"
#include "server/host_server.h"

namespace vantorine::testing {

// Standard-error lines a server wrote, collected instead of printed.
class ErrorLines {
 public:
  std::function<void(std::string_view)> sink();
  std::vector<std::string> lines() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A host server on a system-chosen loopback port with a scripted backend and a password,
// whose standard-error lines are collected.
struct TestServer {
  static constexpr const char* kPassword = "correct-horse";

  // Config defaults: kPassword, port 0, no LAN, 30 fps. The environment's error sink is
  // replaced by the collector; an environment not given is an empty one, threads, random source
  // and clock not given are the system's.
  static Result<std::unique_ptr<TestServer>> start(ServerConfig config = default_config(),
                                                   ServerEnvironment environment = {});
  static ServerConfig default_config();

  std::uint16_t port() const { return handle->port(); }
  ServerState& state() const { return *handle->state(); }

  std::shared_ptr<platform::ScriptedBackend> backend;
  ErrorLines errors;
  std::unique_ptr<ServerHandle> handle;
};

// A started test server with the default config, or none, the calling test then failing.
inline std::unique_ptr<TestServer> start_test_server(ServerEnvironment environment = {}) {
  auto server = TestServer::start(TestServer::default_config(), std::move(environment));
  EXPECT_TRUE(server.ok()) << server.error_text();
  return server.ok() ? std::move(server.value()) : nullptr;
}

}  // namespace vantorine::testing
