#include "updater/online_update_jobs.h"

#include <utility>

#include "updater/update_check.h"

namespace corvane {
namespace {

class OnlineUpdateJobs final : public UpdateJobs {
 public:
  OnlineUpdateJobs(InstallEnvironment environment, std::string manifest_url)
      : environment_(std::move(environment)), manifest_url_(std::move(manifest_url)) {}

  UpdateCheckOutcome check_for_update() override {
    return corvane::check_for_update(*environment_.https, manifest_url_);
  }
  bool install_update(const AvailableUpdate& update, SharedUpdateState& state) override {
    return corvane::install_update(environment_, state, update);
  }

 private:
  InstallEnvironment environment_;
  std::string manifest_url_;
};

}  // namespace

std::unique_ptr<UpdateJobs> new_online_update_jobs(InstallEnvironment environment,
                                                   std::string manifest_url) {
  return std::make_unique<OnlineUpdateJobs>(std::move(environment), std::move(manifest_url));
}

}  // namespace corvane
