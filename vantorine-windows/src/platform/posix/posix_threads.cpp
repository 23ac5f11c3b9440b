#include <pthread.h>

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/system_error_text.h"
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
  void detach() override {
    if (thread_.joinable()) thread_.detach();
  }

  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
};

class PosixThreadStarter final : public ThreadStarter {
 public:
  Result<std::unique_ptr<JoinHandle>> start(std::string name, std::function<void()> body) override {
    auto handle = std::make_unique<StdJoinHandle>();
    // Linux names hold 15 bytes; longer names are cut, the full name stays with the caller.
    if (name.size() > 15) name.resize(15);
    try {
      handle->thread_ = std::thread(
          [failed = handle->failed_, name = std::move(name), body = std::move(body)]() mutable {
            if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
            try {
              body();
            } catch (...) {
              failed->store(true);
            }
          });
    } catch (const std::system_error& error) {
      // what() holds only the message; callers show the system error text with its number.
      return make_error(system_error_text(error.code().value()));
    }
    return std::unique_ptr<JoinHandle>(std::move(handle));
  }
};

}  // namespace

ThreadStarter& system_threads() {
  // Never destroyed: it holds nothing to release, and a thread still running while the process
  // exits (after function-local statics are gone) may still start its helpers through it.
  static PosixThreadStarter* const starter = new PosixThreadStarter;
  return *starter;
}

}  // namespace vantorine::platform
