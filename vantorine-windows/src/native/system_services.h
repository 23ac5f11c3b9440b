#pragma once

#include <memory>
#include <string_view>

#include "agent_process/agent_process.h"
#include "contracts/desktop_backend.h"
#include "contracts/desktop_services.h"
#include "contracts/encoder_services.h"
#include "native/sharing_services.h"
#include "server/host_server.h"

// The system's real services as the two programs' roots hand them down: the one place below the
// roots (the console host's console_assembly.cpp and main.cpp, the desktop program's
// bin/corvane-gui/) that names them. Every library type takes its services from its caller;
// tests call these where a test is about the real services.

namespace vantorine {

// The process-wide cached hardware probe (a `HardwareProbeCache` of hevc_engine/hardware_probe.h
// on the system's encoder platform, threads and clock).
HardwareProbe system_hardware_probe();

// The system's encoder platform, clock, threads (for the encoder and its helpers) and process
// environment.
EncoderServices system_encoder_services();

// The system's clock, threads, screen capture, input injector and hardware probe: a new screen
// capture and input injector on every call, the rest the process's own.
DesktopServices system_desktop_services();

// The process environment, threads, random source and clock; the other members as they are.
ServerEnvironment system_server_environment();

// The real desktop backend on the system's services. Never fails; the numbers are clamped to
// their ranges. The graphics-card conversion is on when the process environment's
// CORVANE_GPU_PIPELINE asks for it, as the console host reads it.
std::shared_ptr<DesktopBackend> new_desktop_backend(std::string_view format_preference,
                                                    std::uint32_t jpeg_width,
                                                    std::uint8_t jpeg_quality, std::uint32_t fps,
                                                    EncoderGpu gpu_choice);

}  // namespace vantorine

namespace corvane {

// The process's surroundings, child process starter and threads.
AgentLaunchServices system_agent_launch_services();

// The desktop program's sharing controller services on the system's. Every backend they build
// converts on the graphics card when `gpu_pipeline` is set: the program decides that once, at
// its start.
SharingServices system_sharing_services(bool gpu_pipeline);

}  // namespace corvane
