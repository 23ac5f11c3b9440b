/*
 * Exercises the login-attempt limiter. admit_login_attempt takes a global queue, a per-address map
 * (both owned by the fixture) and the fake clock's time, and answers whether one more attempt may
 * go ahead. The tests pin five attempts per address and thirty in all within sixty seconds, and
 * show that refused attempts are never recorded. They also check that every peer's old entries are
 * dropped on each call and that emptied peers are removed. The port is ignored, while IPv4 and
 * mapped IPv6 forms of one address count apart.
 */
#include "server/login/auth_attempts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/doubles/fake_clock.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

// The attempt queues of one server with a clock the test moves.
class LoginAttempts : public ::testing::Test {
 protected:
  // Every call shares the same two containers, so counts build up across calls within one test.
  bool attempt(const std::string& ip) {
    return admit_login_attempt(all_, by_ip_, make_address(ip), clock_.now());
  }
  static std::string peer(int n) {
    return "10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
  }

  platform::FakeClock clock_;
  LoginAttemptQueue all_;
  LoginAttemptsByIp by_ip_;
};

TEST_F(LoginAttempts, FivePerPeerThenRefusedUntilTheOldestIsSixtySecondsOld) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(attempt("127.0.0.1")) << i;
    clock_.advance(1s);
  }
  EXPECT_FALSE(attempt("127.0.0.1"));
  EXPECT_TRUE(attempt("127.0.0.2")) << "another peer keeps its own count";
  // The first attempt was at t=0; it is recent until t=60 s exactly.
  clock_.advance(60s - 5s - 1ns);
  EXPECT_FALSE(attempt("127.0.0.1"));
  clock_.advance(1ns);
  EXPECT_TRUE(attempt("127.0.0.1"));
  EXPECT_FALSE(attempt("127.0.0.1")) << "the other four are still recent";
}

TEST_F(LoginAttempts, RefusedAttemptsDoNotExtendTheWindow) {
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(attempt("::1"));
  for (int i = 0; i < 59; ++i) {
    clock_.advance(1s);
    EXPECT_FALSE(attempt("::1"));
  }
  // Only the five admitted attempts are stored; the 59 refusals left no entries, so the oldest
  // still ages out at exactly 60 s.
  EXPECT_EQ(all_.size(), 5u);
  clock_.advance(1s);
  EXPECT_TRUE(attempt("::1"));
}

TEST_F(LoginAttempts, ThirtyInAllThenEvenANewPeerIsRefused) {
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(attempt(peer(i))) << i;
  EXPECT_FALSE(attempt(peer(30)));
  EXPECT_FALSE(attempt(peer(0)));
  EXPECT_EQ(all_.size(), 30u);
  clock_.advance(60s);
  EXPECT_TRUE(attempt(peer(30)));
}

TEST_F(LoginAttempts, EveryPeerIsCleanedAtEveryAttemptAndEmptyPeersGo) {
  EXPECT_TRUE(attempt("192.168.1.9"));
  clock_.advance(30s);
  EXPECT_TRUE(attempt("192.168.1.10"));
  clock_.advance(30s);
  EXPECT_TRUE(attempt("127.0.0.1"));
  // At t=60 s the t=0 entry is exactly 60 s old and is dropped, and its peer goes with it, leaving
  // the t=30 s and t=60 s entries.
  EXPECT_FALSE(by_ip_.contains(make_address("192.168.1.9")));
  EXPECT_EQ(by_ip_.size(), 2u);
  EXPECT_EQ(all_.size(), 2u);
  // An entry that lies in the future (a clock that stepped back) counts as recent.
  all_.push_back(clock_.now() + 10min);
  // At now+2 min both real entries are old, so only the future entry is left; it went into the
  // queue alone, with no peer holding it, so the map ends empty.
  drop_old_login_attempts(all_, by_ip_, clock_.now() + 2min);
  EXPECT_EQ(all_.size(), 1u);
  EXPECT_TRUE(by_ip_.empty());
}

TEST_F(LoginAttempts, PortDoesNotCountAndIpVersionsAreDistinctPeers) {
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(attempt("127.0.0.1"));
  EXPECT_TRUE(attempt("::ffff:127.0.0.1")) << "a mapped address is another peer";
  EXPECT_TRUE(attempt("::1"));
}

}  // namespace
}  // namespace vantorine
