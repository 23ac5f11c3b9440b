#include "server/login/auth_attempts.h"

namespace vantorine {

void drop_old_login_attempts(LoginAttemptQueue& attempts, LoginAttemptsByIp& attempts_by_ip,
                             platform::MonoTime now) {
  // Queues are kept in arrival order, but an old entry behind a newer one (clock steps) must
  // still go, so every entry is judged rather than stopping at the first recent one.
  std::erase_if(attempts, [now](platform::MonoTime t) { return !login_attempt_recent(t, now); });
  for (auto peer = attempts_by_ip.begin(); peer != attempts_by_ip.end();) {
    std::erase_if(peer->second,
                  [now](platform::MonoTime t) { return !login_attempt_recent(t, now); });
    peer = peer->second.empty() ? attempts_by_ip.erase(peer) : std::next(peer);
  }
}

bool admit_login_attempt(LoginAttemptQueue& attempts, LoginAttemptsByIp& attempts_by_ip,
                         const boost::asio::ip::address& peer, platform::MonoTime now) {
  drop_old_login_attempts(attempts, attempts_by_ip, now);
  if (attempts.size() >= kMaxRecentLoginAttempts) return false;
  // Unreachable while the limit above holds (every listed peer has a recent entry that is
  // also in `attempts`), but kept as its own rule so the map stays bounded on its own.
  if (!attempts_by_ip.contains(peer) && attempts_by_ip.size() >= kMaxLoginAttemptPeers) {
    return false;
  }
  LoginAttemptQueue& own = attempts_by_ip[peer];
  if (own.size() >= kMaxLoginAttemptsPerIp) return false;
  own.push_back(now);
  attempts.push_back(now);
  return true;
}

}  // namespace vantorine
