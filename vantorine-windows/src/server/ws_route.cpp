#include "server/http_guard.h"
#include "server/route_handlers.h"

namespace vantorine {

namespace asio = boost::asio;

// NOT BUILT YET: answers 503 until the WebSocket session exists. The upgrade takes the socket
// with `context.take_stream()` after its own checks, and answers the handshake itself with
// `add_security_headers` as the response decorator.
asio::awaitable<HttpResponse> ws_handler(RequestContext&) {
  co_return json_error(http::status::service_unavailable, "桌面会话暂不可用");
}

}  // namespace vantorine
