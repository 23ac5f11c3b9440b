#pragma once

#include <vector>

#include "platform/encoder_transform.h"

namespace vantorine::platform::windows {

// The adapters of a DXGI factory (version 1) by index, at most 16, stopping at the first index
// that fails; an adapter whose description cannot be read is left out. Each carries its PCI
// vendor id and its locally unique identifier (high part in the upper 32 bits).
std::vector<GraphicsAdapter> dxgi_graphics_adapters();

}  // namespace vantorine::platform::windows
