#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "contracts/desktop_backend.h"
#include "contracts/encoder_services.h"
#include "contracts/reset_reasons.h"
#include "contracts/source_frame.h"
#include "hevc_engine/encoder_output.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/threads.h"

namespace vantorine {

// Where the encoder thread takes its frames: the latest captured picture at the encoder's size,
// or nothing when there is none. Called on the encoder thread only.
using EncoderFrameSource = std::function<std::optional<SourceFrame>()>;

// Everything one "mf-hevc-encoder" thread runs with. Width, height and fps are already valid.
struct EncoderThreadArgs {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  EncoderFrameSource source;
  EncoderGpu choice = EncoderGpu::Auto;
  StopFlag stop_flag;
  SharedEncoderOutput output;
  std::uint64_t encoder_instance = 0;
  EncoderStartReason reason = EncoderStartReason::Unspecified;
  EncoderServices services;
};

// The thread body: starts COM and Media Foundation for the thread, runs the encoder loop, and
// stores the error that ended it (if any) for the backend. Returns nothing.
void encoder_thread_main(EncoderThreadArgs args);

// Opens the encoder and runs until the stop flag is set (then drains for up to 250 ms) or an
// error ends it.
Status run_encoder_loop(EncoderThreadArgs& args);

// The bitrate from `VANTORINE_HEVC_BITRATE_PERCENT`'s text (absent when unset or not valid
// Unicode): 2,000,000 bits per second unless it is an unsigned 32-bit decimal number (an
// optional leading "+"); then the percentage clamped to 25..100 times 20,000, at least 800,000.
std::uint32_t hevc_bitrate_for(std::optional<std::string_view> percent);
std::uint32_t hevc_bitrate_from_environment(const platform::Environment& environment);

}  // namespace vantorine
