#pragma once

#include <memory>

#include "support/xvfb.h"

namespace vantorine::testing {

// A private Xvfb of the given size whose root window shows a desktop-like background
// (gradients, flat blocks and patches of noise from `seed`), so that picture encoders do real
// work. The process's $DISPLAY points at it. Nothing when Xvfb cannot be started.
std::unique_ptr<XvfbServer> start_painted_desktop(int width, int height, unsigned seed);

}  // namespace vantorine::testing
