#pragma once

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/threads.h"

namespace vantorine::platform {
class EncoderPlatform;
}  // namespace vantorine::platform

namespace vantorine {

// The platform services an encoder runs on, each required: the programs' roots hand in the
// system's (native/system_services.h), tests doubles. Here, below both the encoder and the
// desktop, so that the desktop's services carry them to every encoder it starts.
struct EncoderServices {
  platform::EncoderPlatform* encoders = nullptr;
  const platform::Clock* clock = nullptr;
  platform::ThreadStarter* threads = nullptr;
  // Read once per encoder start, for the bitrate.
  const platform::Environment* environment = nullptr;
  // Where the colour conversion's row helpers ("nv12-rows") start: plain worker threads, which
  // no encoder rule depends on (when none can start, the encoder thread converts alone).
  platform::ThreadStarter* helper_threads = nullptr;
};

}  // namespace vantorine
