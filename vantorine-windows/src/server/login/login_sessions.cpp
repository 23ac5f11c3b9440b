/*
 * Keeps the login session table. Lookups test expiry without changing anything, and revocation
 * erases one token. Creation prunes expired entries, enforces the 16-session cap and inserts a
 * token with a fixed 8-hour expiry.
 */
#include "server/login/login_sessions.h"

namespace vantorine {

bool session_token_live(const LoginSessionTable& sessions, std::string_view token,
                        platform::MonoTime now) {
  const auto found = sessions.find(token);
  return found != sessions.end() && now < found->second;
}

void revoke_session(LoginSessionTable& sessions, std::string_view token) {
  const auto found = sessions.find(token);
  if (found != sessions.end()) sessions.erase(found);
}

Result<std::string> create_session(LoginSessionTable& sessions, platform::MonoTime now,
                                   const SessionTokenSource& make_token) {
  // An entry expiring exactly at now is pruned, which matches session_token_live requiring now <
  // expiry.
  std::erase_if(sessions, [now](const auto& entry) { return entry.second <= now; });
  if (sessions.size() >= kMaxLoginSessions) return make_error(std::string(kTooManySessionsText));
  Result<std::string> token = make_token();
  if (!token) return token.error();
  sessions.insert_or_assign(*token, now + kLoginSessionLifetime);
  return token;
}

}  // namespace vantorine
