/*
 * Splits one call's work into pieces numbered 0..pieces()-1, which the caller and the helper
 * threads claim from a shared atomic counter, so whoever is free takes the next piece. Each run
 * publishes the work under the mutex, bumps a generation number that wakes the helpers, and opens
 * admission. The caller then closes admission and waits until every admitted helper has left its
 * piece loop. After `run` returns, no helper is inside the work or will read its pointers again.
 */
#include "hevc_engine/row_pool.h"

namespace vantorine {

RowPool::RowPool(platform::ThreadStarter& threads, unsigned helpers, const std::string& name) {
  for (unsigned i = 0; i < helpers; ++i) {
    auto started = threads.start(name, [this] { helper_loop(); });
    // A thread that fails to start is skipped, so helpers_ holds only started threads.
    if (!started) continue;
    helpers_.push_back(std::move(started.value()));
  }
}

RowPool::~RowPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& helper : helpers_) helper->join();
}

void RowPool::run(Work work, void* context) {
  if (helpers_.empty()) {
    // Without helpers, the pieces run in order on the caller.
    for (unsigned piece = 0; piece < pieces(); ++piece) work(context, piece);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    work_ = work;
    context_ = context;
    next_piece_.store(0, std::memory_order_relaxed);
    open_ = true;
    ++generation_;
  }
  wake_.notify_all();
  run_pieces(work, context);
  // Every piece is taken; only those still running on helpers remain.
  std::unique_lock lock(mutex_);
  // Closed before waiting: a helper that wakes late sees open_ false and skips this run, so busy_
  // can only fall from here.
  open_ = false;
  done_.wait(lock, [this] { return busy_ == 0; });
}

void RowPool::run_pieces(Work work, void* context) {
  const unsigned count = pieces();
  for (unsigned piece = next_piece_.fetch_add(1, std::memory_order_relaxed); piece < count;
       piece = next_piece_.fetch_add(1, std::memory_order_relaxed)) {
    work(context, piece);
  }
}

void RowPool::helper_loop() {
  std::uint64_t seen = 0;
  for (;;) {
    Work work;
    void* context;
    {
      std::unique_lock lock(mutex_);
      // A generation already seen means no new run, so a spurious wake never reruns old work.
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (!open_) continue;
      work = work_;
      context = context_;
      // Counted under the same lock the caller closes admission with, so the caller's wait covers
      // this helper.
      ++busy_;
    }
    run_pieces(work, context);
    bool last;
    {
      std::lock_guard lock(mutex_);
      last = --busy_ == 0;
    }
    if (last) done_.notify_one();
  }
}

}  // namespace vantorine
