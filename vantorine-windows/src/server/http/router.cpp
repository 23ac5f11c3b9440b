/*
 * Picks the first route row whose path and method both match, with HEAD treated as GET. Otherwise
 * it answers 405 for a known path, or hands an unknown path to the 404 handler.
 */
#include "server/http/router.h"

#include "server/http/page_routes.h"
#include "server/runtime/co_return_awaited.h"

namespace vantorine {

namespace asio = boost::asio;

namespace {

// Cuts off the query: "/app.js?v=2" gives "/app.js". Without a '?', find returns npos and the
// whole target is kept.
std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find('?'));
}

HttpResponse method_not_allowed(bool get_route) {
  HttpResponse response(http::status::method_not_allowed, 11);
  response.set(http::field::allow, get_route ? "GET,HEAD" : "POST");
  return response;
}

}  // namespace

asio::awaitable<HttpResponse> Router::route(RequestContext& context) const {
  const HttpRequest& request = context.request();
  std::string_view path = path_of(request.target());
  http::verb method = request.method() == http::verb::head ? http::verb::get : request.method();
  const Route* known_path = nullptr;
  for (const Route& route : routes_) {
    if (route.path != path) continue;
    if (route.method == method) {
      VANTORINE_CO_RETURN_AWAITED(route.handler(context));
    }
    known_path = &route;
  }
  if (known_path) co_return method_not_allowed(known_path->method == http::verb::get);
  VANTORINE_CO_RETURN_AWAITED(not_found(context));
}

}  // namespace vantorine
