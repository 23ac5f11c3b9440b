#include "tray.h"

namespace corvane {

// The status-notifier tray comes with its own change; until then the program always takes the
// "no tray" path, which is also what a desktop without a status-notifier host gets.
std::unique_ptr<Tray> build_tray(const TrayContext& /*context*/) {
  return nullptr;
}

}  // namespace corvane
