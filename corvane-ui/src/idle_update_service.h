#pragma once

#include "updater/update_service.h"

namespace corvane {

// Reports Idle for ever and ignores every request, as the disabled updater does; the program
// uses it until the online updater is wired in (app_services.cpp).
class IdleUpdateService final : public UpdateService {
 public:
  UpdateStatus update_status() override;
  void request_update_check() override {}
  vantorine::Status request_install_update() override;
};

}  // namespace corvane
