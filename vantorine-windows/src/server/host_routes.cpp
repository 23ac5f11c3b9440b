#include "server/host_routes.h"

#include "server/http/page_routes.h"
#include "server/login/login_routes.h"
#include "server/websocket/ws_route.h"

namespace vantorine {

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
