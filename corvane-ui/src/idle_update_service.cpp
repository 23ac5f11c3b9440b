/*
 * Provides an update service that never updates: its status is always idle with a fixed current
 * version, and every install request returns an error.
 */
#include "idle_update_service.h"

#include <memory>

#include "app_services.h"

namespace corvane {

UpdateStatus IdleUpdateService::update_status() {
  UpdateStatus status;
  status.state = UpdateIdle{};
  status.current_version = "0.1.3";
  return status;
}

vantorine::Status IdleUpdateService::request_install_update() {
  return vantorine::make_error("在线更新未启用");
}

std::unique_ptr<UpdateService> make_idle_update_service() {
  return std::make_unique<IdleUpdateService>();
}

}  // namespace corvane
