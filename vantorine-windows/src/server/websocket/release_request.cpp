// The release request of the session loop (the control request and the video lease are in
// control_protocol.cpp).
#include "server/websocket/backend_call.h"
#include "server/websocket/ws_session_handlers.h"

namespace vantorine {
namespace asio = boost::asio;

asio::awaitable<WsSessionStep> handle_release(WsSessionContext& context,
                                              const ClientMessage::Release&) {
  // The backend lets go of every key and button it holds down; the browser gets no reply, and
  // control and the lease stay as they are.
  Result<JsonDocument> released =
      co_await backend_request(context.runtime, context.state, R"({"type":"release"})");
  if (!released) {
    co_return WsSessionStep::fail(released.error_text());
  }
  co_return WsSessionStep::carry_on();
}

}  // namespace vantorine
