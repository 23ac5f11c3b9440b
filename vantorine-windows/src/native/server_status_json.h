#pragma once

#include <nlohmann/json.hpp>

#include "server/host_server.h"

namespace corvane {

// The host server's flags as one JSON object: "running" (its running flag), "connected" (a
// browser session is open), "port" (the bound port), "authRequired" (false only in the
// development mode) and "lan".
nlohmann::json server_status_json(const vantorine::ServerHandle& handle);

}  // namespace corvane
