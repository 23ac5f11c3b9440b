/*
 * Decodes picture stamps on a worker thread, which is fed through a mutex-guarded queue that
 * `push` fills. `finish` sets `ending_` and joins the worker, which drains the queue before it
 * returns. `finish` then hands out `arrivals_`.
 */
#include "stamp_decoder.h"

namespace vantorine::bench {

// `thread_` is the last member, so the mutex, queue and HEVC reader exist before `run` starts.
StampDecoder::StampDecoder() : thread_([this] { run(); }) {}

StampDecoder::~StampDecoder() {
  (void)finish();
}

void StampDecoder::push(std::chrono::steady_clock::time_point at, std::string payload, Kind kind) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Item{at, std::move(payload), kind});
  }
  wake_.notify_one();
}

std::vector<StampDecoder::Arrival> StampDecoder::finish() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  // A second call, such as the destructor's, skips the join.
  if (thread_.joinable()) thread_.join();
  return std::move(arrivals_);
}

void StampDecoder::run() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
      // The queue can be empty here only once `ending_` is set, so every item pushed before
      // `finish` is decoded.
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    std::optional<FrameStamp> stamp = item.kind == Kind::Jpeg
                                          ? jpeg_stamp(item.payload)
                                          : hevc_.read(item.payload, item.kind == Kind::HevcReset);
    // Only this thread touches the arrivals until `finish` has joined it.
    arrivals_.push_back(Arrival{item.at, stamp});
  }
}

}  // namespace vantorine::bench
