#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads.h"

namespace vantorine {

// A few helper threads that work on parts of one frame together with the calling thread, so
// that a per-frame pass over the pixels takes a fraction of its single-thread time. The work is
// cut into more pieces than threads and each piece goes to whichever thread is free first, so a
// helper that the system schedules late costs the caller nothing: the caller does its pieces
// and never waits for a helper that has not begun. Owned by one caller; `run` is not
// reentrant. NOT THREAD-SAFE across callers.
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
  // The pieces `run` hands out.
  unsigned pieces() const { return parts() * kPiecesPerThread; }

  // Runs work(context, piece) once for every piece 0..pieces()-1, on the caller and the helpers
  // that are free, and returns when all have finished.
  using Work = void (*)(void* context, unsigned piece);
  void run(Work work, void* context);

 private:
  static constexpr unsigned kPiecesPerThread = 4;

  void helper_loop();
  void run_pieces(Work work, void* context);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;
  // Whether helpers may still join the current run; cleared once the caller has nothing left
  // to take, so a helper that wakes after that never touches a finished run's context.
  bool open_ = false;
  // Helpers that joined the current run and have not yet left it.
  unsigned busy_ = 0;
  bool stopping_ = false;
  Work work_ = nullptr;
  void* context_ = nullptr;
  std::atomic<unsigned> next_piece_{0};
  std::vector<std::unique_ptr<platform::JoinHandle>> helpers_;
};

}  // namespace vantorine
