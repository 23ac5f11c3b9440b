#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads.h"

namespace vantorine {

// A few helper threads that work on parts of one frame together with the calling thread, so
// that a per-frame pass over the pixels takes a fraction of its single-thread time. Owned by
// one caller; `run` is not reentrant. NOT THREAD-SAFE across callers.
class RowPool {
 public:
  // Starts up to `helpers` threads named `name`. A helper that cannot be started is left out and
  // the work is split among fewer; with none, `run` does everything on the caller.
  RowPool(platform::ThreadStarter& threads, unsigned helpers, const std::string& name);
  // Tells the helpers to end and joins them.
  ~RowPool();
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  // Helpers plus the caller.
  unsigned parts() const { return static_cast<unsigned>(helpers_.size()) + 1; }

  // Runs work(context, part) for every part 0..parts()-1 (part 0 on the caller) and returns
  // when all have finished.
  using Work = void (*)(void* context, unsigned part);
  void run(Work work, void* context);

 private:
  void helper_loop(unsigned part);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;
  unsigned remaining_ = 0;
  bool stopping_ = false;
  Work work_ = nullptr;
  void* context_ = nullptr;
  std::vector<std::unique_ptr<platform::JoinHandle>> helpers_;
};

}  // namespace vantorine
