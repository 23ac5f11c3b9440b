/*
 * Decides whether a request is logged in. Development mode returns the fixed token at once.
 * Otherwise the cookie's token is looked up under the auth mutex against the state's clock.
 */
#include "server/login/login_check.h"

#include "server/login/auth_cookie.h"
#include "server/login/auth_lock.h"
#include "server/login/login_sessions.h"

namespace vantorine {

std::optional<std::string> authenticate(ServerState& state,
                                        const boost::beast::http::fields& headers) {
  if (state.dev_mode) return std::string(kDevelopmentSessionToken);
  std::optional<std::string> token = session_cookie(headers);
  if (!token) return std::nullopt;
  const std::optional<bool> live = with_auth(state, [&](AuthState& auth) {
    return session_token_live(auth.sessions, *token, state.clock->now());
  });
  // An unusable auth record gives none, which value_or(false) turns into not logged in.
  if (!live.value_or(false)) return std::nullopt;
  return token;
}

}  // namespace vantorine
