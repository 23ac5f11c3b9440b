#include <atomic>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/thread_name.h"
#include "platform/threads.h"

namespace vantorine::platform {
namespace {

class StdJoinHandle final : public JoinHandle {
 public:
  StdJoinHandle() = default;
  ~StdJoinHandle() override {
    if (thread_.joinable()) thread_.join();
  }
  bool join() override {
    if (thread_.joinable()) thread_.join();
    return !failed_->load();
  }
  bool joinable() const override { return thread_.joinable(); }

  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
};

class StdThreadStarter final : public ThreadStarter {
 public:
  Result<std::unique_ptr<JoinHandle>> start(std::string name, std::function<void()> body) override {
    auto handle = std::make_unique<StdJoinHandle>();
    try {
      handle->thread_ = std::thread(
          [failed = handle->failed_, name = std::move(name), body = std::move(body)]() mutable {
            name_current_thread(name);
            try {
              body();
            } catch (...) {
              failed->store(true);
            }
          });
    } catch (const std::system_error& error) {
      return make_error(thread_start_failure_text(error.code()));
    }
    return std::unique_ptr<JoinHandle>(std::move(handle));
  }
};

}  // namespace

ThreadStarter& system_threads() {
  // Never destroyed: it holds nothing to release, and a thread still running while the process
  // exits (after function-local statics are gone) may still start its helpers through it.
  static StdThreadStarter* const starter = new StdThreadStarter;
  return *starter;
}

}  // namespace vantorine::platform
