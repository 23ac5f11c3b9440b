// A writer killed at any moment leaves the settings file whole: either what was there before or
// one complete new content, never a mix or a cut file.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "settings/private_user.h"
#include "settings/settings_file.h"
#include "support/child_process.h"
#include "support/test_paths.h"

namespace corvane {
namespace {

using testing::file_bytes;
using testing::PrivateUserEnvironment;

std::string churn_content(char fill) {
  return "{\n  \"fill\": \"" + std::string(60000, fill) + "\"\n}";
}

TEST(SettingsCrash, KillDuringWritesLeavesAWholeFile) {
  PrivateUserEnvironment user;
  const std::string initial = "{\n  \"version\": 3\n}";
  testing::write_bytes(user.settings_file(), initial);
  const std::string first = churn_content('a');
  const std::string second = churn_content('b');
  std::mt19937 random(20261212);
  int replaced = 0;
  for (int round = 0; round < 25; ++round) {
    vantorine::testing::ChildProcess writer(vantorine::testing::bin_path("settings-tool"),
                                            {"churn"});
    ASSERT_TRUE(writer.started());
    ASSERT_EQ(writer.read_line(), "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ASSERT_TRUE(writer.send_signal(SIGKILL));
    writer.wait_exit();
    const std::string bytes = file_bytes(user.settings_file());
    ASSERT_TRUE(bytes == initial || bytes == first || bytes == second)
        << "round " << round << ": " << bytes.size() << " bytes";
    if (bytes != initial) ++replaced;
  }
  // The kills did land while writes were going on.
  EXPECT_GT(replaced, 0);
  // Whatever temporaries the killed writes left, the next write removes them.
  ASSERT_TRUE(write_settings(user.settings_file(), nlohmann::json{{"version", 3}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(user.settings_file().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace corvane
