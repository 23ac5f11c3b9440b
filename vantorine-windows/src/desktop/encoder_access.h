#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/frame_source.h"
#include "common/result.h"
#include "contracts/desktop_backend.h"
#include "contracts/encoder_services.h"
#include "contracts/reset_reasons.h"
#include "platform/clock.h"

namespace vantorine {

class EncoderHandle;

// What the desktop requests do with a running encoder, in one place: the stream's start on the
// capture's frame snapshot and its stop, and the status reply's readings of the encoder's output
// record (each taken under that record's lock).

// A new encoder thread for a stream of `width` x `height` at `fps`, fed by `source`.
Result<std::shared_ptr<EncoderHandle>> start_stream_encoder_thread(
    std::uint32_t width, std::uint32_t height, std::uint32_t fps,
    std::shared_ptr<FrameSource> source, EncoderGpu choice, EncoderStartReason reason,
    const EncoderServices& services);

// Tells the thread to stop (never waits) and moves the handle to `stopped`, whose owner joins
// the thread later, off the request path.
void stop_encoder_thread(std::shared_ptr<EncoderHandle>& encoder,
                         std::vector<std::shared_ptr<EncoderHandle>>& stopped);

// The running encoder's description; nothing before the thread has its encoder, or when the
// output lock is unusable.
std::optional<std::string> running_encoder_description(const EncoderHandle& encoder);

// The 29 encoder members of "mediaTimings", ages taken at `now`. Writes nothing when the
// output lock is unusable.
void write_encoder_figures(const EncoderHandle& encoder, platform::MonoTime now,
                           nlohmann::json& timings);

// Expires once the encoder thread and every handle have let go of the encoder's output record,
// that is, once a stopped encoder's thread has ended.
std::weak_ptr<const void> encoder_thread_watch(const EncoderHandle& encoder);

// The error that ended the encoder thread: the outer nothing means the output lock is
// unusable, the inner nothing that no error is stored.
std::optional<std::optional<std::string>> encoder_stored_error(const EncoderHandle& encoder);

}  // namespace vantorine
