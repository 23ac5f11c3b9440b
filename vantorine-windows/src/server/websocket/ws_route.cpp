#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "server/http/http_guard.h"
#include "server/login/auth_cookie.h"
#include "server/login/login_check.h"
#include "server/websocket/ws_route.h"
#include "server/websocket/ws_session.h"

namespace vantorine {

namespace asio = boost::asio;

// GET "/ws": the handshake checks, the origin rule, the login and the one session permit, in
// that order (a browser without login gets 401 even while another session holds the permit),
// then the upgrade. Nothing of the session runs inside the request: the session task answers
// the handshake itself and the connection's own response is never written.
//
// A refused upgrade's connection closes after the answer: a browser never sends another request
// on it, and kept open it would hold a place in its address's share of connections until the
// idle limit, so that a run of refusals (a page that keeps reconnecting while another session
// is open) would crowd out the address's next connections, its next session among them.
asio::awaitable<HttpResponse> ws_handler(RequestContext& context) {
  const HttpRequest& request = context.request();
  if (std::optional<HttpResponse> refusal = check_ws_handshake(request)) {
    context.close_after_response();
    co_return std::move(*refusal);
  }
  if (!check_origin(request)) {
    context.close_after_response();
    co_return json_error(http::status::forbidden, "WebSocket 来源不匹配");
  }
  ServerState& state = *context.state();
  std::optional<std::string> token = authenticate(state, request);
  if (!token) {
    context.close_after_response();
    co_return json_error(http::status::unauthorized, "请先登录");
  }
  std::optional<PermitPool::Permit> permit = state.desktop_slot.try_acquire();
  if (!permit) {
    context.close_after_response();
    co_return json_error(http::status::conflict, "已有浏览器连接，请先断开原会话");
  }
  std::string handshake = normalised_upgrade_request(request);
  std::string accept = websocket_accept(request);
  RequestContext::TakenStream taken = context.take_stream();
  handshake += taken.leftover;
  // The session stays on the connection's own strand, which its socket is bound to: moving the
  // socket to another one would need the system handle released, which Windows cannot do.
  const asio::any_io_executor strand = taken.stream.get_executor();
  asio::co_spawn(
      strand,
      run_ws_session(context.runtime(), std::move(taken.stream), std::move(handshake),
                     std::move(accept), context.state(), std::move(*token), std::move(*permit)),
      asio::detached);
  co_return HttpResponse{};
}

}  // namespace vantorine
