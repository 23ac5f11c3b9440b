#include "usage_text.h"

namespace corvane {

// Kept byte for byte as the program has always printed it, the Windows program name and the
// frame-rate sentence included.
const std::string_view kUsageText = R"usage(Corvane Windows GUI

Usage:
  corvane-gui.exe [--autostart] [--device-id <id>] [--port 8787] [--fps 30]
                  [--password <password>] [--lan] [--jpeg-width 1920]
                  [--jpeg-quality 75]

Options:
  --version-json      Print machine-readable release identity and exit
  --encoder <name>    auto (NVIDIA first), nvidia (strict), intel (strict)
  --autostart          Start sharing immediately (otherwise restore last sharing state)
  --no-autostart       Skip automatic sharing for this launch only
  --device-id <id>     Show the tunnel URL registered on the relay by the
                       external agent for this device ID
  --port <n>           HTTP/WS port on the loopback interface (default 8787)
  --fps <n>            HEVC frame pacing, 1..=60; JPEG capped at 20 (default 30; saved preference takes precedence)
  --password <value>   Access password; when autostarting without one a
                       random password is generated (shown in the window)
  --lan                Bind beyond loopback for LAN access (off by default)
  --jpeg-width <n>     JPEG encode width cap, 640..=3840 (default 1920)
  --jpeg-quality <n>   JPEG quality, 30..=95 (default 75)

Options can also be set with VANTORINE_PORT / VANTORINE_FPS / VANTORINE_PASSWORD /
VANTORINE_JPEG_WIDTH / VANTORINE_JPEG_QUALITY / VANTORINE_LAN and the tunnel URL
display with CORVANE_DEVICE_ID / CORVANE_RELAY_URL environment variables.
The browser UI is served at http://127.0.0.1:<port>.
)usage";

}  // namespace corvane
