#include "tray.h"

namespace corvane {

// No tray yet: the notification-area icon (Shell_NotifyIconW) replaces this. Until then the
// window runs without tray commands and closing it quits the program.
std::unique_ptr<Tray> build_tray(const TrayContext& /*context*/) {
  return nullptr;
}

}  // namespace corvane
