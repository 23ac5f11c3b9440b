#include <exception>
#include <string>

#include "desktop/dispatch_desktop_request.h"
#include "native/native_desktop_backend.h"

namespace vantorine {

Result<std::vector<std::uint8_t>> NativeDesktopBackend::warmup_desktop_request(
    std::string_view request) {
  try {
    // The same lock order as a session's request: lifecycle first, then the dispatcher takes the
    // desktop and capture mutexes inside it.
    auto lifecycle = lifecycle_.lock();
    if (!lifecycle) return make_error(std::string(kLifecycleLockUnusable));
    if (lifecycle->browser_owned) return make_error(std::string(kBrowserTookOverWarmup));
    return dispatch_desktop_request(request_scope(), request);
  } catch (const std::exception& error) {
    // The lifecycle lock is unusable from here on, as after a failed session request.
    return make_error(error.what());
  }
}

}  // namespace vantorine
