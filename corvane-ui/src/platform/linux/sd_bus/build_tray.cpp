#include "platform/linux/sd_bus/tray_status_notifier.h"
#include "tray/tray.h"

namespace corvane {

// The tray is a status-notifier item on the session bus; a desktop without a status-notifier
// host (no watcher on the bus) gets the "no tray" path.
std::unique_ptr<Tray> build_tray(const TrayContext& context) {
  return build_status_notifier_tray(context, vantorine::platform::system_threads());
}

}  // namespace corvane
