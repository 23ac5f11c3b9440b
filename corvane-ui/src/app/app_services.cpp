#include "app/app_services.h"

#include <memory>

#include "contracts/disabled_updater.h"

namespace corvane {

std::unique_ptr<UpdateService> make_idle_update_service() {
  return std::make_unique<DisabledUpdater>();
}

}  // namespace corvane
