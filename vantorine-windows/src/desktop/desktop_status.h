#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture/capture_record.h"
#include "common/guarded.h"
#include "platform/clock.h"

namespace vantorine {

struct DesktopState;

// What the request's common steps worked out before the status is built.
struct ScreenReadiness {
  bool ready = false;
  std::uint32_t display_width = 0;
  std::uint32_t display_height = 0;
};

// One line on the encoder for the status reply: the conversion path, the pipeline word and the
// running encoder's description, or the standby text naming the owner's graphics-card choice.
// Nothing when the capture lock is unusable; "unknown" as the pipeline word when the pipeline
// status lock is.
std::optional<std::string> encoder_status_text(Guarded<CaptureRecord>& capture);

// The "status" reply object (`DesktopStatus`), built with the desktop mutex held (`state` is
// the locked state). Unusable inner locks turn their members into null; "format" is the
// owner's preference.
nlohmann::json desktop_status_json(DesktopState& state, const ScreenReadiness& screen,
                                   std::string_view format_preference, platform::MonoTime now);

}  // namespace vantorine
