#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/threads.h"

namespace vantorine::platform {

// A ThreadStarter whose outcomes the test scripts: refuse to start (with a reason), or run the
// body on a real thread as usual. Every requested name is recorded.
class FakeThreadStarter final : public ThreadStarter {
 public:
  Result<std::unique_ptr<JoinHandle>> start(std::string name, std::function<void()> body) override;

  // The next `count` starts fail with `reason`.
  void refuse_next(int count, std::string reason = "Resource temporarily unavailable");
  // Every start of a thread named `name` fails with `reason`.
  void refuse_named(std::string name, std::string reason = "Resource temporarily unavailable");

  std::vector<std::string> started_names() const { return names_; }

 private:
  int refusals_ = 0;
  std::string reason_;
  std::vector<std::string> names_;
  std::string refused_name_;
  std::string refused_name_reason_;
};

}  // namespace vantorine::platform
