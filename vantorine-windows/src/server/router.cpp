/*
 * Maps an HTTP request to a handler by exact path and method. route strips the query string,
 * treats HEAD as GET, and scans routes_ in order; the first entry with the same path and method
 * handles the request. A path that exists only under another method gets 405 with an Allow header,
 * and any other path goes to not_found.
 */
#include "server/router.h"

#include "server/page_routes.h"
#include "server/route_handlers.h"

namespace vantorine {

namespace asio = boost::asio;

namespace {

// Drops everything from the first '?'. Without one, find gives npos and substr keeps the whole
// target; "/api/session?x=1" becomes "/api/session".
std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// The Allow header names "GET,HEAD" for a GET route and "POST" for any other.
HttpResponse method_not_allowed(bool get_route) {
  HttpResponse response(http::status::method_not_allowed, 11);
  response.set(http::field::allow, get_route ? "GET,HEAD" : "POST");
  return response;
}

}  // namespace

asio::awaitable<HttpResponse> Router::route(RequestContext& context) const {
  const HttpRequest& request = context.request();
  std::string_view path = path_of(request.target());
  // Matching HEAD as GET lets every GET route also answer HEAD.
  http::verb method = request.method() == http::verb::head ? http::verb::get : request.method();
  const Route* known_path = nullptr;
  for (const Route& route : routes_) {
    if (route.path != path) continue;
    if (route.method == method) {
      // Awaited into a named local: GCC 12 miscompiles `co_return co_await` on some frames.
      HttpResponse response = co_await route.handler(context);
      co_return response;
    }
    // Records that the path exists under another method; the last such entry decides the Allow
    // header.
    known_path = &route;
  }
  if (known_path) co_return method_not_allowed(known_path->method == http::verb::get);
  HttpResponse response = co_await not_found(context);
  co_return response;
}

// Paths are matched exactly, so "/app.js/" or "/API/login" fall through to not_found.
std::vector<Route> host_routes() {
  return {
      {"/", http::verb::get, index_page},
      {"/app.js", http::verb::get, app_js},
      {"/style.css", http::verb::get, style_css},
      {"/media-metrics.js", http::verb::get, media_metrics_js},
      {"/rtc-metrics.js", http::verb::get, rtc_metrics_js},
      {"/diagnostic-log.js", http::verb::get, diagnostic_log_js},
      {"/diagnostic-log.css", http::verb::get, diagnostic_log_css},
      {"/api/login", http::verb::post, login},
      {"/api/logout", http::verb::post, logout},
      {"/api/session", http::verb::get, session_info},
      {"/ws", http::verb::get, ws_handler},
  };
}

}  // namespace vantorine
