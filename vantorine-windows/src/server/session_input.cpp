// The five input kinds of the session loop: refused while control is off, else forwarded to the
// backend in arrival order.
#include "server/backend_call.h"
#include "server/server_messages.h"
#include "server/session_handlers.h"

namespace vantorine {
namespace asio = boost::asio;

asio::awaitable<SessionStep> handle_input(SessionContext& context, const ClientMessage& message) {
  if (!context.session.control_on) {
    std::string refusal = input_error_message();
    SessionStep step = co_await send_or_end(context, std::move(refusal));
    co_return step;
  }
  Result<std::string> request = client_message_to_json(message);
  if (!request) {
    co_return SessionStep::fail(request.error_text());
  }
  Result<JsonDocument> injected =
      co_await backend_request(context.runtime, context.state, *request);
  if (injected) {
    co_return SessionStep::carry_on();
  }
  // The backend refused (control switched off on its side, or the injection failed): control
  // ends here too, and the browser hears why.
  context.session.control_on = false;
  Result<JsonDocument> off = co_await backend_request(context.runtime, context.state,
                                                      R"({"type":"control","enabled":false})");
  if (!off) {
    co_return SessionStep::fail(off.error_text());
  }
  std::string notice = control_input_refused_message(injected.error_text());
  SessionStep step = co_await send_or_end(context, std::move(notice));
  co_return step;
}

}  // namespace vantorine
