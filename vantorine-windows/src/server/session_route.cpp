#include "server/http_guard.h"
#include "server/route_handlers.h"

namespace vantorine {

namespace asio = boost::asio;

// NOT BUILT YET: answers 503 until the session check exists.
asio::awaitable<HttpResponse> session_info(RequestContext&) {
  co_return json_error(http::status::service_unavailable, "会话暂不可用");
}

}  // namespace vantorine
