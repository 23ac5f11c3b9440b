#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "contracts/desktop_backend.h"
#include "platform/clock.h"
#include "platform/encoder_transform.h"
#include "platform/threads.h"

namespace vantorine {

// The probe's encoder settings: a small real stream.
inline constexpr std::uint32_t kProbeWidth = 1280;
inline constexpr std::uint32_t kProbeHeight = 720;
inline constexpr std::uint32_t kProbeFps = 10;
inline constexpr std::uint32_t kProbeBitrate = 800'000;

// The probe itself, on the calling thread: COM and Media Foundation start-up, the encoder
// search at the probe settings, shut-down. The success text is the chosen encoder's
// description; the encoder is dropped at once.
Result<std::string> hardware_probe_body(platform::EncoderPlatform& platform,
                                        const platform::Clock& clock, EncoderGpu choice);

// The probe on a new unnamed thread, waited for. A thread that fails instead of returning (or
// cannot be started) gives "硬件预检线程异常".
Result<std::string> run_hardware_probe_once(platform::EncoderPlatform& platform,
                                            platform::ThreadStarter& threads,
                                            const platform::Clock& clock, EncoderGpu choice);

// One cell per `EncoderGpu` value, each filled at most once (failures too) and then kept. A
// caller that arrives while its cell is being filled waits for it; the cells do not wait on
// each other. Thread-safe.
class HardwareProbeCache {
 public:
  HardwareProbeCache(platform::EncoderPlatform& platform, platform::ThreadStarter& threads,
                     const platform::Clock& clock);
  HardwareProbeCache(const HardwareProbeCache&) = delete;
  HardwareProbeCache& operator=(const HardwareProbeCache&) = delete;

  // The cell's description or error text, probing on first use.
  Result<std::string> result(EncoderGpu choice);

 private:
  struct Cell {
    std::mutex mutex;
    std::optional<Result<std::string>> value;
  };

  platform::EncoderPlatform& platform_;
  platform::ThreadStarter& threads_;
  const platform::Clock& clock_;
  std::array<Cell, 3> cells_;
};

}  // namespace vantorine
