// GET "/api/session".

#include <string>

#include "common/json_writer.h"
#include "server/http/http_guard.h"
#include "server/http/json_reply.h"
#include "server/login/login_check.h"
#include "server/login/login_routes.h"
#include "server/login/session_identity.h"

namespace vantorine {

namespace asio = boost::asio;

// Answers with the build, host instance and session id of the caller's session, plus the busy
// flag. In development mode the id comes from the placeholder token, so every caller gets the same
// one.
asio::awaitable<HttpResponse> session_info(RequestContext& context) {
  ServerState& state = *context.state();
  const std::optional<std::string> token = authenticate(state, context.request());
  // Absent, malformed, duplicated, unknown and expired cookies all look the same from outside.
  if (!token) co_return json_error(http::status::unauthorized, "请先登录");
  std::string body;
  JsonWriter writer(body);
  writer.begin_object();
  write_session_identity_members(writer, session_identity(state.host_instance, *token));
  // busy is read once here; its value can change right after.
  writer.key("busy").boolean(state.busy.load());
  writer.key("ok").boolean(true);
  writer.end_object();
  co_return json_reply(http::status::ok, std::move(body));
}

}  // namespace vantorine
