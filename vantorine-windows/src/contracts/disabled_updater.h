#pragma once

#include "contracts/update_service.h"

namespace corvane {

// The service of a build or a moment without online updates: the window is built with it and
// the start-up replaces it by an OnlineUpdater. It holds nothing and never changes.
class DisabledUpdater final : public UpdateService {
 public:
  UpdateStatus update_status() override;
  void request_update_check() override {}
  vantorine::Status request_install_update() override;
};

}  // namespace corvane
