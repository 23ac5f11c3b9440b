#include "hevc_engine/row_pool.h"

namespace vantorine {

RowPool::RowPool(platform::ThreadStarter& threads, unsigned helpers, const std::string& name) {
  for (unsigned i = 0; i < helpers; ++i) {
    const unsigned part = static_cast<unsigned>(helpers_.size()) + 1;
    auto started = threads.start(name, [this, part] { helper_loop(part); });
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
    work(context, 0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    work_ = work;
    context_ = context;
    remaining_ = static_cast<unsigned>(helpers_.size());
    ++generation_;
  }
  wake_.notify_all();
  work(context, 0);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return remaining_ == 0; });
}

void RowPool::helper_loop(unsigned part) {
  std::uint64_t seen = 0;
  for (;;) {
    Work work;
    void* context;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      work = work_;
      context = context_;
    }
    work(context, part);
    bool last;
    {
      std::lock_guard lock(mutex_);
      last = --remaining_ == 0;
    }
    if (last) done_.notify_one();
  }
}

}  // namespace vantorine
