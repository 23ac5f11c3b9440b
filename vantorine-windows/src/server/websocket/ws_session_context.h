#pragma once

#include <memory>
#include <string>

#include "server/websocket/ws_session_socket.h"
#include "server/websocket/ws_session_state.h"

namespace vantorine {

struct ServerState;
class ServerRuntime;
class PictureLane;

// What a handler of the session loop works with: the runtime (its blocking pool runs the
// backend calls), the session's WebSocket (with its event channel), the shared server state, the
// login token, the session's own state and the picture lane that answers its frame requests.
//
// Two coroutines of the session use it, both on the session's strand: the loop and the picture
// lane. Neither runs while the other does, but one may change the session state while the other
// waits for the backend or a send, so a handler reads the state again after such a wait when it
// matters (see `handle_video_ready`).
struct WsSessionContext {
  ServerRuntime& runtime;
  WsSessionSocket& socket;
  std::shared_ptr<ServerState> state;
  const std::string& token;
  WsSessionState& session;
  PictureLane& pictures;
};

}  // namespace vantorine
