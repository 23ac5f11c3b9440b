#include "platform/doubles/fake_threads.h"

namespace vantorine::platform {

Result<std::unique_ptr<JoinHandle>> FakeThreadStarter::start(std::string name,
                                                             std::function<void()> body) {
  names_.push_back(name);
  if (refusals_ > 0) {
    --refusals_;
    return make_error(reason_);
  }
  return system_threads().start(std::move(name), std::move(body));
}

void FakeThreadStarter::refuse_next(int count, std::string reason) {
  refusals_ = count;
  reason_ = std::move(reason);
}

}  // namespace vantorine::platform
