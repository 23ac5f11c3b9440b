#pragma once

#include <cstdint>

#include "common/result.h"
#include "platform/environment.h"
#include "server/host_server.h"

// What the console host is assembled from: its one host (a desktop backend on the system's
// services and the host server that holds it) and the two pieces of work of its warm-up thread.

namespace vantorine {

// Builds the desktop backend on the system's services (format preference "auto", the automatic
// encoder choice, `config.fps`, the JPEG width and quality, the graphics-card conversion when
// `gpu_pipeline` is set) and starts a host server with it on the system's services, its
// variables read from `environment`. The server holds the backend: dropping the handle stops
// the server, and the backend goes with its last holder.
Result<ServerHandle> start_console_host(ServerConfig config, std::uint32_t jpeg_width,
                                        std::uint8_t jpeg_quality, bool gpu_pipeline,
                                        const platform::Environment& environment);

// Fills the hardware probe's "auto" cell, so that the first browser's "hello", which asks the
// probe, finds it filled and nobody waits for it then.
void warm_hardware_probe();

// Opens the display as a capture start would, and only when that fails writes a "capture: "
// diagnostic line: no display is then said at once instead of only when a browser asks.
void report_missing_display();

}  // namespace vantorine
