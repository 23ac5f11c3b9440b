#pragma once

#include <memory>
#include <optional>

#include "common/guarded.h"
#include "platform/clock.h"

namespace vantorine {

// When a reader last asked for a frame: the capture handler converts frames only while
// somebody pulled within 3 seconds. `pulled` is set by the encoder's snapshot (it wants NV12
// when the graphics-card path runs) and cleared by a JPEG reader (it wants BGRA).
struct FrameDemand {
  std::optional<platform::MonoTime> last_pull;
  bool pulled = false;
};

using SharedFrameDemand = std::shared_ptr<Guarded<FrameDemand>>;

}  // namespace vantorine
