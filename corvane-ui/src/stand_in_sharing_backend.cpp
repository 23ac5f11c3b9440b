/*
 * Both calls answer the same error text and start nothing; the options are ignored.
 */
#include "stand_in_sharing_backend.h"

namespace corvane {

vantorine::Result<void> StandInSharingBackend::start_sharing(const HostOptions& /*options*/) {
  return vantorine::make_error("共享控制器尚未接入此版本");
}

vantorine::Result<std::string> StandInSharingBackend::generate_access_password() {
  return vantorine::make_error("共享控制器尚未接入此版本");
}

}  // namespace corvane
