#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "common/result.h"
#include "server/session_socket.h"

namespace vantorine {

struct ServerState;
class ServerRuntime;

// The one browser session, from the backend's "begin" until the session ends: success for a
// normal end (shutdown, the browser closed or went away, a send failed or ran late), or the
// failure text that the browser is to get in the "error" message. The shutdown signal reaches
// the loop through the socket's event channel. Everything runs in order on the socket's strand:
// one message or tick is handled completely, waits included, before the next event is taken.
boost::asio::awaitable<Status> session_loop(ServerRuntime& runtime,
                                            const std::shared_ptr<SessionSocket>& socket,
                                            const std::shared_ptr<ServerState>& state,
                                            const std::string& token);

}  // namespace vantorine
