/*
 * Checks that a DisabledUpdater stays idle after a check request, reports its current version with
 * no error and no restart request, and refuses an install with a fixed message.
 */
#include "contracts/disabled_updater.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace corvane {
namespace {

TEST(DisabledUpdater, ReportsIdleAndRefusesToInstall) {
  DisabledUpdater updater;
  updater.request_update_check();
  UpdateStatus status = updater.update_status();
  EXPECT_TRUE(std::holds_alternative<UpdateIdle>(status.state));
  EXPECT_EQ(status.current_version, "0.1.3");
  EXPECT_FALSE(status.last_error.has_value());
  EXPECT_FALSE(status.restart_requested);
  EXPECT_EQ(updater.request_install_update().error_text(), "当前构建未启用在线更新");
}

}  // namespace
}  // namespace corvane
