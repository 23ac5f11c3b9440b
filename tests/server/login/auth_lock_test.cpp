/*
 * Checks that with_auth runs a callback on the server's auth record and hands back its result as
 * an optional. A callback that throws leaves the record unusable, so later calls return none
 * without running theirs, yet the mutex is released. The zeroing string types must wipe their
 * storage on clear and on move.
 */
#include "server/login/auth_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/secret_string.h"

namespace vantorine {
namespace {

TEST(AuthLock, AHolderThatFailsLeavesTheRecordUnusableForEveryLaterStep) {
  ServerState state;
  EXPECT_EQ(with_auth(state, [](AuthState& auth) { return auth.sessions.size(); }), 0u);
  EXPECT_THROW(with_auth(state,
                         [](AuthState& auth) -> bool {
                           // The half-made change left behind by the throw is why every later step
                           // is refused.
                           auth.sessions.emplace("half", platform::MonoTime());
                           throw std::runtime_error("failed halfway");
                         }),
               std::runtime_error);
  bool ran = false;
  EXPECT_EQ(with_auth(state, [&](AuthState&) { return ran = true; }), std::nullopt);
  EXPECT_FALSE(ran);
  // The mutex itself was released: it can be taken again.
  EXPECT_TRUE(state.auth_mutex.try_lock());
  state.auth_mutex.unlock();
}

TEST(SecretString, WipesItsWholeBufferAndWhatItWasMovedFrom) {
  ZeroingString text(100, 'p');
  text.resize(10);
  secure_clear(text);
  EXPECT_TRUE(text.empty());
  // Reads all 100 bytes of the original buffer, not just the 10 left after resize, so the wiping
  // must reach past the current size.
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(text.data()[i], '\0') << i;

  SecretString short_secret("short");  // lives inside the object, not in an allocation
  SecretString moved(std::move(short_secret));
  EXPECT_EQ(moved.view(), "short");
  // The short text fits inside the object, so the move cannot just hand over a pointer; the
  // source's own storage must be emptied.
  EXPECT_TRUE(short_secret.view().empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace vantorine
