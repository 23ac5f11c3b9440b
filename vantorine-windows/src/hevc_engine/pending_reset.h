#pragma once

#include "contracts/reset_diagnostics.h"
#include "platform/clock.h"

namespace vantorine {

// A reset that the next reset packet will report.
struct PendingReset : ResetFigures {
  platform::MonoTime trigger_at{};
};

}  // namespace vantorine
