// The five input kinds of the session loop: refused while control is off, else forwarded to the
// backend in arrival order.
#include "server/runtime/co_return_awaited.h"
#include "server/websocket/backend_call.h"
#include "server/websocket/server_messages.h"
#include "server/websocket/ws_session_handlers.h"

namespace vantorine {
namespace asio = boost::asio;

asio::awaitable<WsSessionStep> handle_input(WsSessionContext& context,
                                            const ClientMessage& message) {
  if (!context.session.control_on) {
    std::string refusal = input_error_message();
    VANTORINE_CO_RETURN_AWAITED(send_or_end(context, std::move(refusal)));
  }
  Result<std::string> request = client_message_to_json(message);
  if (!request) {
    co_return WsSessionStep::fail(request.error_text());
  }
  Result<JsonDocument> injected =
      co_await backend_request(context.runtime, context.state, *request);
  if (injected) {
    co_return WsSessionStep::carry_on();
  }
  // The backend refused (control switched off on its side, or the injection failed): control
  // ends here too, and the browser hears why.
  context.session.control_on = false;
  Result<JsonDocument> off = co_await backend_request(context.runtime, context.state,
                                                      R"({"type":"control","enabled":false})");
  if (!off) {
    co_return WsSessionStep::fail(off.error_text());
  }
  std::string notice = control_input_refused_message(injected.error_text());
  VANTORINE_CO_RETURN_AWAITED(send_or_end(context, std::move(notice)));
}

}  // namespace vantorine
