#pragma once

#include <limits>
#include <string>

namespace vantorine::bench {

// What one 1920x1080 frame costs at the bottom of the host's picture path, measured on the same
// screen (the test window running) in the same run as the sessions: the bare figures that the
// host's latencies are set against. Medians in milliseconds; NaN when a step could not run (`note`
// says why).
struct BareLimits {
  double shm_get_image_ms = std::numeric_limits<double>::quiet_NaN();
  double nv12_ms = std::numeric_limits<double>::quiet_NaN();
  double x265_ms = std::numeric_limits<double>::quiet_NaN();
  std::string note;
};

// Captures about two seconds of frames with XShmGetImage at 30 per second from $DISPLAY,
// converts them with the host's own BGRA to NV12 conversion (the encoder thread's way: the
// caller and three helpers) and encodes them with libavcodec's libx265 under the options of the
// host's encoder adapter (ultrafast, zero latency, no B-pictures, key frame every 30, 2 Mbit/s).
BareLimits measure_bare_limits();

}  // namespace vantorine::bench
