/*
 * Builds the worker's real jobs around the environment's HTTPS client. OnlineUpdateJobs wraps that
 * client in StoppableFetcher with its own stop source's token. Every request of both
 * check_for_update and install_update passes through the wrapper, so one cancel() reaches
 * whichever of them is running.
 */
#include "updater/online_update_jobs.h"

#include <stop_token>
#include <utility>

#include "updater/update_check.h"

namespace corvane {
namespace {

// Every request of the jobs carries their stop token, so one cancel ends the transfer in
// progress (the manifest or the installer) and refuses every later one.
class StoppableFetcher final : public vantorine::platform::HttpsFetcher {
 public:
  StoppableFetcher(std::shared_ptr<vantorine::platform::HttpsFetcher> inner, std::stop_token stop)
      : inner_(std::move(inner)), stop_(std::move(stop)) {}

  vantorine::Result<std::unique_ptr<vantorine::platform::HttpsResponse>> get(
      const vantorine::platform::HttpsRequest& request) override {
    // The request is copied so that the stop token can be set without changing the caller's
    // request.
    vantorine::platform::HttpsRequest stoppable = request;
    stoppable.stop = stop_;
    return inner_->get(stoppable);
  }

 private:
  std::shared_ptr<vantorine::platform::HttpsFetcher> inner_;
  std::stop_token stop_;
};

class OnlineUpdateJobs final : public UpdateJobs {
 public:
  OnlineUpdateJobs(InstallEnvironment environment, std::string manifest_url)
      : environment_(std::move(environment)), manifest_url_(std::move(manifest_url)) {
    // The wrapper replaces the client before any job can run, so the installer download, which
    // uses environment_.https, is stoppable too.
    environment_.https =
        std::make_shared<StoppableFetcher>(std::move(environment_.https), stop_.get_token());
  }

  UpdateCheckOutcome check_for_update() override {
    return corvane::check_for_update(*environment_.https, manifest_url_);
  }
  bool install_update(const AvailableUpdate& update, SharedUpdateState& state) override {
    return corvane::install_update(environment_, state, update);
  }
  void cancel() override { stop_.request_stop(); }

 private:
  std::stop_source stop_;
  InstallEnvironment environment_;
  std::string manifest_url_;
};

}  // namespace

std::unique_ptr<UpdateJobs> new_online_update_jobs(InstallEnvironment environment,
                                                   std::string manifest_url) {
  return std::make_unique<OnlineUpdateJobs>(std::move(environment), std::move(manifest_url));
}

}  // namespace corvane
