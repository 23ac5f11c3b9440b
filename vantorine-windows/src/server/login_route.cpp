#include "server/http_guard.h"
#include "server/route_handlers.h"

namespace vantorine {

namespace asio = boost::asio;

// NOT BUILT YET: login and logout answer 503 until the login sessions exist.
asio::awaitable<HttpResponse> login(RequestContext&) {
  co_return json_error(http::status::service_unavailable, "登录暂不可用");
}

asio::awaitable<HttpResponse> logout(RequestContext&) {
  co_return json_error(http::status::service_unavailable, "登录暂不可用");
}

}  // namespace vantorine
