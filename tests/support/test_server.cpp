/*
 * Starts a host server for tests on a scripted backend and gathers its standard-error lines.
 * ErrorLines keeps them in a block shared by each sink closure, so server threads append while a
 * test copies them under one mutex.
 */
#include "support/test_server.h"

#include "native/system_services.h"
#include "platform/doubles/fake_environment.h"

namespace vantorine::testing {

std::function<void(std::string_view)> ErrorLines::sink() {
  // Captures the shared block, not this, so the sink keeps its storage wherever the ErrorLines
  // goes.
  return [shared = shared_](std::string_view line) {
    std::lock_guard lock(shared->mutex);
    shared->lines.emplace_back(line);
  };
}

std::vector<std::string> ErrorLines::lines() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->lines;
}

ServerConfig TestServer::default_config() {
  ServerConfig config;
  config.password = kPassword;
  config.port = 0;
  config.fps = 30;
  return config;
}

Result<std::unique_ptr<TestServer>> TestServer::start(ServerConfig config,
                                                      ServerEnvironment environment) {
  auto server = std::make_unique<TestServer>();
  server->backend = std::make_shared<platform::ScriptedBackend>();
  // Replaces any sink the caller gave, so every line lands in errors.
  environment.error_line = server->errors.sink();
  // The server reads its variables during the start alone: none unless the test gives some.
  // The threads, random source and clock the test leaves out are the system's.
  const platform::FakeEnvironment no_variables;
  if (!environment.environment) environment.environment = &no_variables;
  const ServerEnvironment system = system_server_environment();
  if (!environment.threads) environment.threads = system.threads;
  if (!environment.random) environment.random = system.random;
  if (!environment.clock) environment.clock = system.clock;
  auto handle = start_host_server(std::move(config), server->backend, std::move(environment));
  // On failure the backend and the collector are dropped along with server.
  if (!handle.ok()) return handle.error();
  server->handle = std::make_unique<ServerHandle>(std::move(handle.value()));
  return server;
}

}  // namespace vantorine::testing
