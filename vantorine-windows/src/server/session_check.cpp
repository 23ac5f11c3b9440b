/*
 * Returns the request's live session token, or nothing; development mode returns the fixed
 * development token without reading any cookie.
 */
#include "server/session_check.h"
#include <mutex>
#include "server/auth_cookie.h"
#include "server/auth_sessions.h"
namespace vantorine {
std::optional<std::string> authenticate(ServerState& state,
                                        const boost::beast::http::fields& headers) {
  if (state.dev_mode) return std::string(kDevelopmentSessionToken);
  auto token = session_cookie(headers);
  if (!token) return std::nullopt;
  std::lock_guard lock(state.auth_mutex);
  // The session table is read under auth_mutex, with expiry judged by the state's clock.
  if (!session_token_live(state.auth.sessions, *token, state.clock->now())) return std::nullopt;
  return token;
}
}  // namespace vantorine
