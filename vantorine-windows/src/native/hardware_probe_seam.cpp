#include "native/hardware_probe_seam.h"

namespace vantorine {

// Until the encoder search is part of the host library there is no hardware encoder to offer:
// the probe answers with a failure, which keeps every backend on JPEG pictures.
HardwareProbe system_hardware_probe() {
  return [](EncoderGpu) -> Result<std::string> {
    return make_error("所有硬件 HEVC MFT 初始化失败: 编码器未接入");
  };
}

}  // namespace vantorine
