#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "contracts/desktop_backend.h"
#include "contracts/encoder_services.h"
#include "platform/clock.h"
#include "platform/input_injector.h"
#include "platform/screen_capture.h"
#include "platform/threads.h"

namespace vantorine {

// The cached hardware HEVC probe: the chosen encoder's description, or why none opened.
using HardwareProbe = std::function<Result<std::string>(EncoderGpu)>;

// What the backend needs from the system: the programs' roots hand in the real services
// (native/system_services.h), tests doubles.
struct DesktopServices {
  platform::Clock* clock = nullptr;
  platform::ThreadStarter* threads = nullptr;
  std::shared_ptr<platform::ScreenCapture> screen;
  std::shared_ptr<platform::InputInjector> input;
  HardwareProbe hardware_probe;
  // What every encoder the backend starts runs on.
  EncoderServices encoder;
};

}  // namespace vantorine
