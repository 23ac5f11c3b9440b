/*
 * Scripts thread starts for tests: names are recorded, scripted refusals are checked, and any
 * start not refused goes to system_threads() to run on a real thread.
 */
#include "platform/doubles/fake_threads.h"

namespace vantorine::platform {

Result<std::unique_ptr<JoinHandle>> FakeThreadStarter::start(std::string name,
                                                             std::function<void()> body) {
  // Recorded before any refusal is checked, so refused starts also appear in started_names().
  names_.push_back(name);
  if (refusals_ > 0) {
    --refusals_;
    return make_error(reason_);
  }
  if (!refused_name_.empty() && name == refused_name_) return make_error(refused_name_reason_);
  return system_threads().start(std::move(name), std::move(body));
}

void FakeThreadStarter::refuse_next(int count, std::string reason) {
  refusals_ = count;
  reason_ = std::move(reason);
}

void FakeThreadStarter::refuse_named(std::string name, std::string reason) {
  refused_name_ = std::move(name);
  refused_name_reason_ = std::move(reason);
}

}  // namespace vantorine::platform
