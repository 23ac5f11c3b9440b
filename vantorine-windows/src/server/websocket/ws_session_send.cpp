// The status and clock reply of the session loop (the frame request and the picture format
// change are in media_delivery.cpp).
#include <algorithm>

#include "platform/clock.h"
#include "server/runtime/co_return_awaited.h"
#include "server/server_state.h"
#include "server/websocket/backend_call.h"
#include "server/websocket/server_messages.h"
#include "server/websocket/ws_session_handlers.h"

namespace vantorine {
namespace asio = boost::asio;

namespace {

bool member_is_true(const JsonValue& object, std::string_view name) {
  if (object.kind != JsonKind::Object) {
    return false;
  }
  for (const JsonMember& member : object.members) {
    if (member.name == name) {
      return member.value.kind == JsonKind::Boolean && member.value.boolean;
    }
  }
  return false;
}

}  // namespace

asio::awaitable<WsSessionStep> send_or_end(WsSessionContext& context, std::string message) {
  const bool sent = co_await context.socket.send_text(message);
  co_return sent ? WsSessionStep::carry_on() : WsSessionStep::end();
}

asio::awaitable<WsSessionStep> handle_ping(WsSessionContext& context,
                                           const ClientMessage::Ping& message) {
  Result<JsonDocument> status =
      co_await backend_request(context.runtime, context.state, R"({"type":"status"})");
  if (!status) {
    co_return WsSessionStep::fail(status.error_text());
  }
  // The backend may have dropped control by itself; the browser learns it here. The backend
  // already reports control off, so it is not told.
  if (context.session.control_on && !member_is_true(status->root(), "control")) {
    context.session.control_on = false;
    std::string notice = control_off_message();
    WsSessionStep sent = co_await send_or_end(context, std::move(notice));
    if (!sent.goes_on()) {
      co_return sent;
    }
  }
  const std::int64_t wall = context.state->clock->unix_millis();
  const auto server_time = static_cast<std::uint64_t>(std::max<std::int64_t>(wall, 0));
  std::string reply =
      status_message(status->root(), message.client_time, server_time, context.session);
  VANTORINE_CO_RETURN_AWAITED(send_or_end(context, std::move(reply)));
}

}  // namespace vantorine
