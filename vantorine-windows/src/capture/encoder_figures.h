#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace vantorine {

class EncoderHandle;

// What the status reply reads from a running encoder's shared output record. Each takes the
// record's lock for the read alone.

// The 29 encoder members of "mediaTimings", ages taken at `now`. Writes nothing when the
// output lock is unusable.
void write_encoder_figures(const EncoderHandle& encoder, platform::MonoTime now,
                           nlohmann::json& timings);

// The error that ended the encoder thread: the outer nothing means the output lock is
// unusable, the inner nothing that no error is stored.
std::optional<std::optional<std::string>> encoder_stored_error(const EncoderHandle& encoder);

// The running encoder's description; nothing until the thread has opened its encoder, or when
// the output lock is unusable.
std::optional<std::string> encoder_description(const EncoderHandle& encoder);

}  // namespace vantorine
