/*
 * Reports an idle state naming the running release with no update, and turns down every install
 * with a text for the user.
 */
#include "contracts/disabled_updater.h"

#include "common/release_identity.h"

namespace corvane {

UpdateStatus DisabledUpdater::update_status() {
  return UpdateStatus{UpdateIdle{}, std::string(vantorine::kReleaseVersion), std::nullopt, false};
}

vantorine::Status DisabledUpdater::request_install_update() {
  return vantorine::make_error("当前构建未启用在线更新");
}

}  // namespace corvane
