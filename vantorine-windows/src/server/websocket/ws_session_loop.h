#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "common/result.h"
#include "server/websocket/ws_session_socket.h"

namespace vantorine {

struct ServerState;
class ServerRuntime;

// The one browser session, from the backend's "begin" until the session ends: success for a
// normal end (shutdown, the browser closed or went away, a send failed or ran late), or the
// failure text that the browser is to get in the "error" message. The shutdown signal reaches
// the loop through the socket's event channel. Everything runs on the socket's strand, and the
// loop handles one message or tick completely, waits included, before it takes the next event,
// with one exception: frame requests are handed to the session's picture lane
// (picture_lane.h), which answers them in order beside the loop, so that input sent after a
// "frame" is read and forwarded while the picture waits for its pacing or the backend. The loop
// returns only after the lane has finished.
boost::asio::awaitable<Status> session_loop(ServerRuntime& runtime,
                                            const std::shared_ptr<WsSessionSocket>& socket,
                                            const std::shared_ptr<ServerState>& state,
                                            const std::string& token);

}  // namespace vantorine
