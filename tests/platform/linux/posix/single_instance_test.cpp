// The single-instance lock: one holder at a time, released with its holder, and "go on without
// the guard" (not "already running") whenever the lock cannot be made at all.

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/single_instance.h"

namespace vantorine::platform {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-runtime-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    runtime_ = pattern;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(runtime_); }

  std::filesystem::path runtime_;
};

TEST_F(SingleInstanceTest, OneHolderAtATime) {
  SingleInstance first = claim_single_instance();
  ASSERT_EQ(first.outcome, SingleInstanceOutcome::Acquired);
  EXPECT_TRUE(first.lock.held());
  EXPECT_TRUE(std::filesystem::exists(runtime_ / "Corvane.SingleInstance.lock"));

  const SingleInstance second = claim_single_instance();
  EXPECT_EQ(second.outcome, SingleInstanceOutcome::AlreadyRunning);
  EXPECT_FALSE(second.lock.held());

  // Moving the hold keeps it; dropping it frees the lock for the next start.
  SingleInstanceLock moved = std::move(first.lock);
  EXPECT_EQ(claim_single_instance().outcome, SingleInstanceOutcome::AlreadyRunning);
  moved = SingleInstanceLock();
  EXPECT_EQ(claim_single_instance().outcome, SingleInstanceOutcome::Acquired);
}

TEST_F(SingleInstanceTest, LockThatCannotBeMadeLeavesTheProgramUnguarded) {
  // The lock's name taken by a symbolic link (which could point at any of the user's files).
  std::filesystem::create_symlink(runtime_ / "elsewhere", runtime_ / "Corvane.SingleInstance.lock");
  EXPECT_EQ(claim_single_instance().outcome, SingleInstanceOutcome::Unguarded);
  EXPECT_FALSE(std::filesystem::exists(runtime_ / "elsewhere"));

  setenv("XDG_RUNTIME_DIR", (runtime_ / "missing").c_str(), 1);
  EXPECT_EQ(claim_single_instance().outcome, SingleInstanceOutcome::Unguarded);
}

}  // namespace
}  // namespace vantorine::platform
