#include <atomic>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/threads.h"
#include "platform/windows/thread_name.h"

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
  void detach() override {
    if (thread_.joinable()) thread_.detach();
  }

  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
};

class WindowsThreadStarter final : public ThreadStarter {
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
      // The thread library reports a C library error code here, not a Windows one.
      return make_error(error.code().message() + " (os error " +
                        std::to_string(error.code().value()) + ")");
    }
    return std::unique_ptr<JoinHandle>(std::move(handle));
  }
};

}  // namespace

ThreadStarter& system_threads() {
  // Never destroyed: a thread still running while the process exits may still start its helpers
  // through it.
  static WindowsThreadStarter* const starter = new WindowsThreadStarter;
  return *starter;
}

}  // namespace vantorine::platform
