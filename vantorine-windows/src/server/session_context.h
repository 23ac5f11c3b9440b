#pragma once

#include <memory>
#include <string>

#include "server/session_socket.h"
#include "server/session_state.h"

namespace vantorine {

struct ServerState;
class ServerRuntime;

// What a handler of the session loop works with: the runtime (its blocking pool runs the
// backend calls), the session's WebSocket (with its event
// channel), the shared server state, the login token and the session's own state.
struct SessionContext {
  ServerRuntime& runtime;
  SessionSocket& socket;
  std::shared_ptr<ServerState> state;
  const std::string& token;
  SessionState& session;
};

}  // namespace vantorine
