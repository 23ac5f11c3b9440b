/*
 * Adapts hardware_probe_result into a HardwareProbe value that forwards each encoder choice to it.
 */
#include "native/hardware_probe_seam.h"

#include "hevc_engine/hardware_probe.h"

namespace vantorine {

HardwareProbe system_hardware_probe() {
  return [](EncoderGpu choice) { return hardware_probe_result(choice); };
}

}  // namespace vantorine
