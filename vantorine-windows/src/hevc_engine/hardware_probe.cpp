/*
 * Checks whether an HEVC encoder can be created for a GPU choice by building one at the fixed
 * probe size. This runs on a thread of its own, inside that thread's own COM and Media Foundation
 * session, and yields the encoder's description or the error. HardwareProbeCache runs the probe at
 * most once per choice and returns the stored result, failures included, on every later call.
 */
#include "hevc_engine/hardware_probe.h"

#include <utility>

#include "hevc_engine/create_hevc_mft.h"

namespace vantorine {

Result<std::string> hardware_probe_body(platform::EncoderPlatform& platform,
                                        const platform::Clock& clock, EncoderGpu choice) {
  if (auto status = platform.initialize_com(); !status) {
    return make_error(platform::system_error_text(status.error()));
  }
  if (auto status = platform.start_media(); !status) {
    platform.uninitialize_com();
    return make_error(platform::system_error_text(status.error()));
  }
  // Placeholder only; both branches below replace it.
  Result<std::string> outcome = make_error("");
  {
    auto encoder = create_hevc_mft(platform, clock, kProbeWidth, kProbeHeight, kProbeFps,
                                   kProbeBitrate, choice);
    if (encoder) {
      outcome = std::move(encoder->description);
    } else {
      outcome = encoder.error();
    }
  }  // The encoder is released before Media Foundation goes down.
  platform.shutdown_media();
  platform.uninitialize_com();
  return outcome;
}

Result<std::string> run_hardware_probe_once(platform::EncoderPlatform& platform,
                                            platform::ThreadStarter& threads,
                                            const platform::Clock& clock, EncoderGpu choice) {
  std::optional<Result<std::string>> outcome;
  // The lambda writes into the local outcome by reference, and the join below waits for that
  // before outcome is read.
  auto thread = threads.start("", [&] { outcome = hardware_probe_body(platform, clock, choice); });
  // A probe thread that cannot even start is a failed probe, not a crash of the caller.
  if (!thread) return make_error("硬件预检线程异常");
  const bool returned = (*thread)->join();
  // A thread that did not return normally, or never stored a result, counts as a failed probe.
  if (!returned || !outcome) return make_error("硬件预检线程异常");
  return std::move(*outcome);
}

HardwareProbeCache::HardwareProbeCache(platform::EncoderPlatform& platform,
                                       platform::ThreadStarter& threads,
                                       const platform::Clock& clock)
    : platform_(platform), threads_(threads), clock_(clock) {}

Result<std::string> HardwareProbeCache::result(EncoderGpu choice) {
  const auto index = static_cast<std::size_t>(choice);
  // Any choice beyond the cell array shares cell 0.
  Cell& cell = cells_[index < cells_.size() ? index : 0];
  // The cell's lock is held during the probe, so a concurrent caller for the same choice waits and
  // reuses the result instead of probing again.
  std::lock_guard lock(cell.mutex);
  if (!cell.value) cell.value = run_hardware_probe_once(platform_, threads_, clock_, choice);
  return *cell.value;
}

}  // namespace vantorine
