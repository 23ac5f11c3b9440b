#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "platform/clock.h"
#include "server/runtime/keyed_hash.h"

namespace vantorine {

// Login attempt limits. Every answered login attempt, right password or wrong, is one entry in
// the queue of all peers and one in the queue of its peer's IP address (the port does not
// count). Entries age out after 60 s; a refused attempt is not recorded, so refusals never
// extend the window.
inline constexpr std::chrono::seconds kLoginAttemptWindow{60};
inline constexpr std::size_t kMaxRecentLoginAttempts = 30;
inline constexpr std::size_t kMaxLoginAttemptsPerIp = 5;
inline constexpr std::size_t kMaxLoginAttemptPeers = 64;

using LoginAttemptQueue = std::deque<platform::MonoTime>;  // oldest first
using LoginAttemptsByIp =
    std::unordered_map<boost::asio::ip::address, LoginAttemptQueue, KeyedHash>;

// An entry is recent while less than 60 s have passed since it; one in the future (a clock
// that stepped back) is recent too.
inline bool login_attempt_recent(platform::MonoTime attempt, platform::MonoTime now) {
  return now - attempt < kLoginAttemptWindow;
}

// Drops every entry that is no longer recent from both queues, and every peer whose queue
// becomes empty. All peers are cleaned, not only the one asking.
void drop_old_login_attempts(LoginAttemptQueue& attempts, LoginAttemptsByIp& attempts_by_ip,
                             platform::MonoTime now);

// Cleans as above, then applies the three limits in order (30 in all, 64 peers, 5 for this
// peer). Within the limits the attempt is recorded (peer queue, then the queue of all) and the
// result is true; over a limit nothing is recorded and the result is false (answer 429 with
// "retry-after: 60").
bool admit_login_attempt(LoginAttemptQueue& attempts, LoginAttemptsByIp& attempts_by_ip,
                         const boost::asio::ip::address& peer, platform::MonoTime now);

}  // namespace vantorine
