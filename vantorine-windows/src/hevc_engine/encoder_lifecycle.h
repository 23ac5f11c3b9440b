#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "contracts/desktop_backend.h"
#include "hevc_engine/encoder_frame.h"
#include "hevc_engine/encoder_output.h"
#include "hevc_engine/encoder_thread.h"
#include "hevc_engine/reset_reasons.h"
#include "platform/clock.h"

namespace vantorine {

// The backend's hold on one running encoder thread. Move-only. Dropping it (or `stop_encoder`)
// tells the thread to finish; nothing ever waits for the thread, which drains for at most
// 250 ms and ends by itself.
class EncoderHandle {
 public:
  EncoderHandle(StopFlag stop_flag, SharedEncoderOutput output, const platform::Clock& clock)
      : stop_flag_(std::move(stop_flag)), output_(std::move(output)), clock_(&clock) {}
  EncoderHandle(EncoderHandle&&) noexcept = default;
  EncoderHandle& operator=(EncoderHandle&& other) noexcept {
    if (this != &other) {
      signal_stop();
      last_epoch = other.last_epoch;
      stop_flag_ = std::move(other.stop_flag_);
      output_ = std::move(other.output_);
      clock_ = other.clock_;
    }
    return *this;
  }
  EncoderHandle(const EncoderHandle&) = delete;
  EncoderHandle& operator=(const EncoderHandle&) = delete;
  ~EncoderHandle() { signal_stop(); }

  // The media epoch of the packet most recently taken from the queue.
  std::optional<std::uint64_t> last_epoch;

  const SharedEncoderOutput& output() const { return output_; }
  const platform::Clock& clock() const { return *clock_; }

 private:
  void signal_stop() {
    if (stop_flag_) stop_flag_->store(true);
  }

  StopFlag stop_flag_;
  SharedEncoderOutput output_;
  const platform::Clock* clock_;
};

// Starts an encoder thread "mf-hevc-encoder" for a stream of width x height at fps. Returns as
// soon as the thread runs; whether an encoder could be opened shows later through
// `pop_encoded_packet`. Every call takes the next encoder instance number first, so refused
// starts use one up too.
// Errors: "HEVC 编码尺寸或帧率无效", "无法启动 HEVC 编码线程: {}".
Result<EncoderHandle> start_hevc_encoder(
    std::uint32_t width, std::uint32_t height, std::uint32_t fps, EncoderFrameSource source,
    EncoderGpu choice, EncoderStartReason reason,
    const EncoderServices& services = system_encoder_services());

// Tells the thread to finish and lets go of the handle; never waits.
void stop_encoder(EncoderHandle handle);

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
