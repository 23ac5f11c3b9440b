/*
 * Builds the real system-backed service bundles that the program roots hand to library code. Each
 * bundle points at process-wide platform objects, except that every system_desktop_services call
 * makes a new screen capture and input injector. Every copy of the hardware probe shares one
 * cache, built on the first probe. Both new_desktop_backend and the sharing services' make_backend
 * build through new_desktop_backend_with on fresh desktop services. On the corvane side, a
 * launched agent process is wrapped as a TunnelAgent, and the sharing controller gets settings,
 * agent launch, backend and environment services.
 */
#include "native/system_services.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "agent_process/agent_process.h"
#include "hevc_engine/hardware_probe.h"
#include "native/native_desktop_backend.h"
#include "native/program_options.h"
#include "platform/adapter_addresses.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/encoder_transform.h"
#include "platform/environment.h"
#include "platform/input_injector.h"
#include "platform/process_surroundings.h"
#include "platform/random_source.h"
#include "platform/screen_capture.h"
#include "platform/secret_protector.h"
#include "platform/threads.h"
#include "settings/settings_file.h"

namespace vantorine {

HardwareProbe system_hardware_probe() {
  return [](EncoderGpu choice) {
    // One cache for the process, on the system's encoder platform, threads and clock.
    static HardwareProbeCache cache(platform::system_encoder_platform(), platform::system_threads(),
                                    platform::system_clock());
    // The static belongs to this one lambda expression, so all probes returned by any call share
    // it; C++ makes its first-use construction thread-safe.
    return cache.result(choice);
  };
}

EncoderServices system_encoder_services() {
  // The braces fill EncoderServices' members in declaration order, so this order must follow that
  // struct; system_threads is given twice, for the encoder and for its helpers.
  return {&platform::system_encoder_platform(), &platform::system_clock(),
          &platform::system_threads(), &platform::system_environment(),
          &platform::system_threads()};
}

DesktopServices system_desktop_services() {
  DesktopServices services;
  services.clock = &platform::system_clock();
  services.threads = &platform::system_threads();
  // New objects on each call, so two DesktopServices never share a capture or an injector.
  services.screen = platform::new_system_screen_capture();
  services.input = platform::new_system_input_injector();
  services.hardware_probe = system_hardware_probe();
  services.encoder = system_encoder_services();
  return services;
}

// Members not set here keep ServerEnvironment's defaults.
ServerEnvironment system_server_environment() {
  ServerEnvironment environment;
  environment.environment = &platform::system_environment();
  environment.threads = &platform::system_threads();
  environment.random = &platform::system_random();
  environment.clock = &platform::system_clock();
  return environment;
}

std::shared_ptr<DesktopBackend> new_desktop_backend(std::string_view format_preference,
                                                    std::uint32_t jpeg_width,
                                                    std::uint8_t jpeg_quality, std::uint32_t fps,
                                                    EncoderGpu gpu_choice) {
  // The environment is read on every call, so a later change to it affects backends built after
  // that change.
  return new_desktop_backend_with(format_preference, jpeg_width, jpeg_quality, fps, gpu_choice,
                                  system_desktop_services(),
                                  gpu_pipeline_requested(platform::system_environment()));
}

}  // namespace vantorine

namespace corvane {
namespace {

// The launched agent process; destroying it stops the agent as well.
class LaunchedAgent final : public TunnelAgent {
 public:
  // The process is moved in; stop and status act on this one owned process.
  explicit LaunchedAgent(AgentProcess process) : process_(std::move(process)) {}
  void stop() override { stop_agent_process(process_); }
  std::optional<AgentStatus> status() override { return process_.status_copy(); }

 private:
  AgentProcess process_;
};

}  // namespace

// Arguments follow AgentLaunchServices' member order: surroundings, child process starter,
// threads.
AgentLaunchServices system_agent_launch_services() {
  return AgentLaunchServices{vantorine::platform::system_surroundings(),
                             vantorine::platform::system_child_processes(),
                             vantorine::platform::system_threads()};
}

SharingServices system_sharing_services(bool gpu_pipeline) {
  SharingServices services;
  // The path is computed once here; every preference call made later through these services uses
  // the same path.
  services.preferences.path = settings_path();
  services.preferences.read = [](const std::filesystem::path& path) { return read_settings(path); };
  services.preferences.write = [](const std::filesystem::path& path, const nlohmann::json& value) {
    return write_settings(path, value);
  };
  services.preferences.withdraw_resume = [](const std::filesystem::path& path,
                                            const nlohmann::json& value,
                                            vantorine::Status failure) {
    // The failure status is moved through unchanged, and the result of withdraw_resume_sharing is
    // returned as is.
    return withdraw_resume_sharing(path, value, std::move(failure));
  };
  services.preferences.protector = &vantorine::platform::user_secret_protector();
  services.launch_agent =
      [](std::string_view password,
         std::uint16_t port) -> vantorine::Result<std::unique_ptr<TunnelAgent>> {
    auto launched = launch_tunnel_agent(password, port, system_agent_launch_services());
    // A failed launch passes its error on; nothing was wrapped, so there is nothing to stop.
    if (!launched.ok()) return launched.error();
    // The explicit upcast makes both return paths match the lambda's declared Result type.
    return std::unique_ptr<TunnelAgent>(
        std::make_unique<LaunchedAgent>(std::move(launched.value())));
  };
  // gpu_pipeline is captured by value, so it is fixed when these services are built; each call
  // builds fresh desktop services.
  services.make_backend = [gpu_pipeline](std::string_view format_preference,
                                         std::uint32_t jpeg_width, std::uint8_t jpeg_quality,
                                         std::uint32_t fps, vantorine::EncoderGpu gpu_choice) {
    std::shared_ptr<vantorine::NativeDesktopBackend> backend = vantorine::new_desktop_backend_with(
        format_preference, jpeg_width, jpeg_quality, fps, gpu_choice,
        vantorine::system_desktop_services(), gpu_pipeline);
    // One backend fills both members, which share ownership of it.
    return HostBackend{backend, backend};
  };
  services.hardware_probe = vantorine::system_hardware_probe();
  services.server_environment = vantorine::system_server_environment();
  services.adapters = &vantorine::platform::system_adapter_addresses();
  services.threads = &vantorine::platform::system_threads();
  services.random = &vantorine::platform::system_random();
  services.environment = &vantorine::platform::system_environment();
  // Only the clock of the warm-up timing is set; its other members keep their defaults.
  services.warmup_timing.clock = &vantorine::platform::system_clock();
  services.error_line = [](std::string_view line) {
    // The %.*s precision bounds the print, since a string_view need not end in a null; the
    // precision must be an int, hence the cast.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  return services;
}

}  // namespace corvane
