/*
 * Reads the server's shared flags and bound port once, at call time, into one JSON object;
 * "authRequired" is the inverse of the development-mode flag.
 */
#include "native/server_status_json.h"

namespace corvane {

nlohmann::json server_status_json(const vantorine::ServerHandle& handle) {
  const vantorine::ServerState& state = *handle.state();
  nlohmann::json status = nlohmann::json::object();
  status["running"] = state.running.load();
  status["connected"] = state.busy.load();
  status["port"] = handle.port();
  status["authRequired"] = !state.dev_mode;
  status["lan"] = state.lan;
  return status;
}

}  // namespace corvane
