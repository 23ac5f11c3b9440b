#include "platform/windows/windows_tray.h"
#include "tray.h"

namespace corvane {

// The tray is an icon in the shell's notification area; a shell that refuses the icon (none
// running yet) gets the "no tray" path.
std::unique_ptr<Tray> build_tray(const TrayContext& context) {
  return build_notify_icon_tray(context, vantorine::platform::system_threads());
}

}  // namespace corvane
