#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "contracts/desktop_backend.h"
#include "contracts/reset_reasons.h"
#include "hevc_engine/encoder_output.h"
#include "hevc_engine/encoder_thread.h"
#include "platform/clock.h"
#include "platform/threads.h"

namespace vantorine {

// Set by the encoder thread as the last thing its body does.
using EndFlag = std::atomic<bool>;

// The backend's hold on one encoder thread "mf-hevc-encoder". Move-only; one owner.
// `stop_encoder` only sets the stop flag: the thread then drains for at most 250 ms and ends by
// itself. Dropping the handle sets the flag too and then JOINS the thread, so it may wait for
// that drain: the request path never drops a running or draining handle under its locks, it
// hands stopped handles to `retire_encoder`, and they are dropped where no browser waits.
class EncoderHandle {
 public:
  EncoderHandle(StopFlag stop_flag, SharedEncoderOutput output,
                std::unique_ptr<platform::JoinHandle> thread, std::shared_ptr<const EndFlag> ended,
                const platform::Clock& clock)
      : stop_flag_(std::move(stop_flag)),
        output_(std::move(output)),
        thread_(std::move(thread)),
        ended_(std::move(ended)),
        clock_(&clock) {}
  EncoderHandle(EncoderHandle&&) noexcept = default;
  // Replacing a handle ends the old thread as dropping it would: it waits.
  EncoderHandle& operator=(EncoderHandle&& other) noexcept {
    if (this != &other) {
      end_thread();
      last_epoch = other.last_epoch;
      stop_flag_ = std::move(other.stop_flag_);
      output_ = std::move(other.output_);
      thread_ = std::move(other.thread_);
      ended_ = std::move(other.ended_);
      clock_ = other.clock_;
    }
    return *this;
  }
  EncoderHandle(const EncoderHandle&) = delete;
  EncoderHandle& operator=(const EncoderHandle&) = delete;
  ~EncoderHandle() { end_thread(); }

  // The media epoch of the packet most recently taken from the queue.
  std::optional<std::uint64_t> last_epoch;

  const SharedEncoderOutput& output() const { return output_; }
  const platform::Clock& clock() const { return *clock_; }

  // Sets the stop flag; never waits.
  void signal_stop() {
    if (stop_flag_) stop_flag_->store(true);
  }
  // Whether the thread's body has returned: joining it (dropping the handle) no longer waits
  // for a drain, only for the thread's exit.
  bool thread_ended() const { return !ended_ || ended_->load(std::memory_order_acquire); }

 private:
  void end_thread() {
    signal_stop();
    // A thread that failed by throwing has nothing more to report than its stored error.
    if (thread_) (void)thread_->join();
    thread_.reset();
  }

  StopFlag stop_flag_;
  SharedEncoderOutput output_;
  std::unique_ptr<platform::JoinHandle> thread_;
  std::shared_ptr<const EndFlag> ended_;
  const platform::Clock* clock_;
};

// Encoders told to stop whose threads have not been joined yet; dropping one joins its thread.
using StoppedEncoders = std::vector<std::shared_ptr<EncoderHandle>>;

// Starts an encoder thread "mf-hevc-encoder" for a stream of width x height at fps. Returns as
// soon as the thread runs; whether an encoder could be opened shows later through
// `pop_encoded_packet`. Every call takes the next encoder instance number first, so refused
// starts use one up too.
// Errors: "HEVC 编码尺寸或帧率无效", "无法启动 HEVC 编码线程: {}".
Result<EncoderHandle> start_hevc_encoder(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t fps, EncoderFrameSource source,
                                         EncoderGpu choice, EncoderStartReason reason,
                                         const EncoderServices& services);

// Tells the thread to finish; never waits. The caller still holds the handle, and with it the
// thread's join.
void stop_encoder(EncoderHandle& handle);

// Stops `encoder` (never waits) and keeps it in `stopped` until its owner joins the stopped
// threads off the request path. Stopped encoders whose threads have ended by now are let go
// first, which joins them without waiting, so a long session that switches formats again and
// again keeps only the threads that are still draining.
void retire_encoder(std::shared_ptr<EncoderHandle> encoder, StoppedEncoders& stopped);

// The oldest finished packet, nothing while none is ready, or the error that ended the encoder
// (it stays until the encoder is replaced). Errors: "HEVC 输出队列不可用",
// "HEVC 编码器超过 5 秒没有输出".
Result<std::optional<std::vector<std::uint8_t>>> pop_encoded_packet(EncoderHandle& handle);

// The encoder's description once the thread has its encoder; absent before, and when the output
// lock is unusable.
std::optional<std::string> encoder_description(const EncoderHandle& handle);

// Why a restart after `error` happens.
EncoderStartReason restart_reason_from_error(std::string_view error);

// The instance number the next start will take (for status and tests).
std::uint64_t peek_next_encoder_instance();

}  // namespace vantorine
