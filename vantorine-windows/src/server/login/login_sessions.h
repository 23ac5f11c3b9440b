#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"
#include "platform/clock.h"
#include "server/runtime/keyed_hash.h"

namespace vantorine {

// The table of login sessions: token (64 lower-case hex digits) to expiry on the monotonic
// clock. A session is live while now is strictly before its expiry; it is never extended.
// Expired entries stay until the next session is created, and are never live meanwhile.
inline constexpr std::chrono::seconds kLoginSessionLifetime{28'800};
inline constexpr std::size_t kMaxLoginSessions = 16;
inline constexpr std::string_view kTooManySessionsText = "登录会话过多，请退出旧会话或重启共享";

using LoginSessionTable =
    std::unordered_map<std::string, platform::MonoTime, KeyedHash, std::equal_to<>>;

// Makes a new session token, or fails with "系统随机数不可用".
using SessionTokenSource = std::function<Result<std::string>()>;

bool session_token_live(const LoginSessionTable& sessions, std::string_view token,
                        platform::MonoTime now);

// Removes the token; nothing happens when it is absent.
void revoke_session(LoginSessionTable& sessions, std::string_view token);

// Prunes the sessions that expired at or before now, refuses when 16 remain
// ("登录会话过多，请退出旧会话或重启共享"), else stores a new token with expiry now + 8 h and
// returns it. A failing token source passes its text on.
Result<std::string> create_session(LoginSessionTable& sessions, platform::MonoTime now,
                                   const SessionTokenSource& make_token);

}  // namespace vantorine
