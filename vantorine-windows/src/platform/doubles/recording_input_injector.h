#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

#include "platform/input_injector.h"

namespace vantorine::platform {

// Records every record it is given, batch by batch; the test may make it accept only part of
// the next batch.
class RecordingInputInjector final : public InputInjector {
 public:
  std::uint32_t send(std::span<const InputRecord> records) override {
    std::lock_guard lock(mutex_);
    batches.emplace_back(records.begin(), records.end());
    const auto taken =
        static_cast<std::uint32_t>(std::min<std::size_t>(records.size(), accept_next));
    accept_next = std::numeric_limits<std::uint32_t>::max();
    injected.insert(injected.end(), records.begin(), records.begin() + taken);
    return taken;
  }

  void end_text() override {
    std::lock_guard lock(mutex_);
    text_ends.push_back(batches.size());
  }

  // Every batch as given, and the records the "system" took.
  std::vector<std::vector<InputRecord>> batches;
  // For each end of a text: how many batches had been given by then.
  std::vector<std::size_t> text_ends;
  std::vector<InputRecord> injected;
  // The next call accepts at most this many records.
  std::uint32_t accept_next = std::numeric_limits<std::uint32_t>::max();

 private:
  std::mutex mutex_;
};

}  // namespace vantorine::platform
