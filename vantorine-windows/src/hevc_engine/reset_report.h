#pragma once

#include <cstdint>
#include <optional>

#include "contracts/reset_diagnostics.h"
#include "hevc_engine/mft_encoder.h"
#include "platform/clock.h"

namespace vantorine {

// Takes the encoder's pending reset (leaving none) and turns it into the record the reporting
// packet carries; counts it in the encoder's `resets_emitted`, which gives the record its id.
// Absent when no reset was pending.
std::optional<ResetDiagnostics> take_reset_diagnostics(MftEncoder& encoder,
                                                       std::uint64_t output_seq,
                                                       std::uint64_t media_epoch,
                                                       platform::MonoTime now);

}  // namespace vantorine
