#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame_stamp.h"
#include "stamp_readers.h"

namespace vantorine::bench {

// Reads the stamps of the pictures a session receives on a thread of its own, so that decoding
// never delays the reading of the next message (and with it the arrival times).
class StampDecoder {
 public:
  enum class Kind { Jpeg, HevcReset, Hevc };
  struct Arrival {
    std::chrono::steady_clock::time_point at;
    std::optional<FrameStamp> stamp;
  };

  StampDecoder();
  ~StampDecoder();
  StampDecoder(const StampDecoder&) = delete;
  StampDecoder& operator=(const StampDecoder&) = delete;

  void push(std::chrono::steady_clock::time_point at, std::string payload, Kind kind);
  // Decodes what is still queued, ends the thread and hands out every arrival in order.
  std::vector<Arrival> finish();

 private:
  struct Item {
    std::chrono::steady_clock::time_point at;
    std::string payload;
    Kind kind;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool ending_ = false;
  std::vector<Arrival> arrivals_;
  HevcStampReader hevc_;
  std::thread thread_;
};

}  // namespace vantorine::bench
