#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <memory>
#include <optional>
#include <string>

#include "server/http/request_context.h"
#include "server/runtime/permit_pool.h"

namespace vantorine {

struct ServerState;
class ServerRuntime;

// The checks of GET "/ws" that come before the session's own ones, in their order: the
// WebSocket handshake of RFC 6455 (method, Connection, Upgrade, key, version, HTTP/1.1). Returns
// the refusal, or nothing when the request is a WebSocket upgrade.
std::optional<HttpResponse> check_ws_handshake(const HttpRequest& request);

// The request that Beast's handshake takes: only what the handshake needs, in the one form
// Beast accepts ("Connection: keep-alive, Upgrade" and similar forms become "upgrade"). No
// subprotocol and no extension is carried over, so none is ever chosen.
std::string normalised_upgrade_request(const HttpRequest& request);

// The Sec-WebSocket-Accept value of RFC 6455 for the request's Sec-WebSocket-Key, whatever its
// length: Beast refuses keys longer than 24 characters, so the session hands Beast a stand-in
// key and answers with this value.
std::string websocket_accept(const HttpRequest& request);

// The session task after the handler's checks: answers the handshake with a 101 of its own
// (Upgrade, Connection, Sec-WebSocket-Accept and the guard's six headers; Beast's answer, which
// would name Beast, is dropped), then runs the session, and gives the permit back as its very
// last step.
// `handshake` is the normalised request followed by the bytes read past it; `accept` is the
// request's `websocket_accept`. The task runs on the strand that `connection` is bound to (the
// connection's own), so the reader, the sends, the deadlines and the loop never run at the same
// time on the runtime's two workers.
boost::asio::awaitable<void> run_ws_session(ServerRuntime& runtime,
                                            boost::beast::tcp_stream connection,
                                            std::string handshake, std::string accept,
                                            std::shared_ptr<ServerState> state, std::string token,
                                            PermitPool::Permit permit);

// The end step of every session that started: the backend's "end", called directly on this
// thread (a failure is printed as "Corvane cleanup: {}"), then the busy flag is cleared.
void end_ws_session(ServerState& state);

}  // namespace vantorine
