/*
 * Tests the login session table. create_session prunes entries whose eight hours have run out and
 * refuses while sixteen live ones remain. Otherwise it asks the supplied source for a token and
 * stores it with the creation time. session_token_live tells whether a token is present and
 * younger than eight hours, and revoke_session removes one. The fixture's token source counts up,
 * so each token differs.
 */
#include "server/login/login_sessions.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/doubles/fake_clock.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;

class LoginSessions : public ::testing::Test {
 protected:
  Result<std::string> create() {
    // The callback stands in for the random source: it fails on demand, or returns the counter
    // left-padded with zeros to 64 characters, so 1 becomes 63 zeros then 1.
    return create_session(sessions_, clock_.now(), [this]() -> Result<std::string> {
      if (random_fails_) return make_error("系统随机数不可用");
      std::string token = std::to_string(++counter_);
      return std::string(64 - token.size(), '0') + token;
    });
  }

  platform::FakeClock clock_;
  LoginSessionTable sessions_;
  int counter_ = 0;
  bool random_fails_ = false;
};

TEST_F(LoginSessions, LiveStrictlyBeforeEightHours) {
  Result<std::string> token = create();
  ASSERT_TRUE(token.ok());
  EXPECT_TRUE(session_token_live(sessions_, *token, clock_.now()));
  // 28 800 s is eight hours; the session is still live 1 ns before that.
  clock_.advance(28'800s - 1ns);
  EXPECT_TRUE(session_token_live(sessions_, *token, clock_.now()));
  clock_.advance(1ns);
  EXPECT_FALSE(session_token_live(sessions_, *token, clock_.now()));
  EXPECT_EQ(sessions_.size(), 1u) << "an expired entry stays until the next creation";
  EXPECT_FALSE(session_token_live(sessions_, std::string(64, 'f'), clock_.now()));
}

TEST_F(LoginSessions, SixteenLiveThenRefusedUntilOneGoes) {
  std::string first;
  for (int i = 0; i < 16; ++i) {
    Result<std::string> token = create();
    ASSERT_TRUE(token.ok()) << i;
    if (i == 0) first = *token;
    clock_.advance(1s);
  }
  Result<std::string> refused = create();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "登录会话过多，请退出旧会话或重启共享");
  revoke_session(sessions_, first);
  // Revoking twice leaves 15, not 14, so a token that is not there is ignored.
  revoke_session(sessions_, first);  // absent: nothing happens
  EXPECT_EQ(sessions_.size(), 15u);
  EXPECT_TRUE(create().ok());
  // The freed place is taken again, so a further creation hits the limit of sixteen once more.
  EXPECT_FALSE(create().ok());
}

TEST_F(LoginSessions, CreationPrunesSessionsExpiredAtOrBeforeNow) {
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(create().ok());
  clock_.advance(1s);
  Result<std::string> younger = create();
  // All sixteen are one second old and still live, so nothing is pruned and the limit holds.
  EXPECT_FALSE(younger.ok());
  // At exactly 8 h after the first sixteen, they are expired and pruned by the next creation.
  clock_.advance(28'800s - 1s);
  Result<std::string> fresh = create();
  ASSERT_TRUE(fresh.ok());
  // Only the new session is left, so the sixteen were removed from the table and not just treated
  // as expired.
  EXPECT_EQ(sessions_.size(), 1u);
  EXPECT_TRUE(session_token_live(sessions_, *fresh, clock_.now()));
}

TEST_F(LoginSessions, AFailingRandomSourceIsPassedOnAndStoresNothing) {
  random_fails_ = true;
  Result<std::string> token = create();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error_text(), "系统随机数不可用");
  // The table stays empty, so a failed creation takes no place.
  EXPECT_TRUE(sessions_.empty());
}

}  // namespace
}  // namespace vantorine
