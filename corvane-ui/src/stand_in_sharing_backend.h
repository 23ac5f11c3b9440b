#pragma once

#include "native/sharing_backend.h"

namespace corvane {

// Stands in for the sharing controller until it is wired in (app_services.cpp): always idle,
// and a start is refused with a text that says why. Nothing is started, saved or listened on.
class StandInSharingBackend final : public SharingBackend {
 public:
  vantorine::Result<void> start_sharing(const HostOptions& options) override;
  void stop_sharing() override {}
  void stop_sharing_keep_preferences() override {}
  vantorine::Result<std::string> generate_access_password() override;
  SharingStatus status_snapshot() override { return SharingStatus{}; }
};

}  // namespace corvane
