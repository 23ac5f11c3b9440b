#pragma once

#include "contracts/desktop_services.h"

namespace vantorine {

// The process-wide cached hardware probe (`hardware_probe_result` of
// hevc_engine/hardware_probe.h).
HardwareProbe system_hardware_probe();

}  // namespace vantorine
