/*
 * Assembles the desktop program's sharing services from system parts. Preference calls forward to
 * the settings file functions on a path fixed at assembly, and agent launch wraps the started
 * process in a LaunchedAgent. make_backend builds a new native backend on fresh desktop services
 * per call, with gpu_pipeline fixed. Members not set here keep SharingServices' defaults.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "agent_process/agent_process.h"
#include "native/hardware_probe_seam.h"
#include "native/native_desktop_backend.h"
#include "native/sharing_services.h"
#include "settings/settings_file.h"

namespace corvane {
namespace {

// The launched agent process; destroying it stops the agent as well.
class LaunchedAgent final : public TunnelAgent {
 public:
  explicit LaunchedAgent(AgentProcess process) : process_(std::move(process)) {}
  void stop() override { stop_agent_process(process_); }
  std::optional<AgentStatus> status() override { return process_.status_copy(); }

 private:
  AgentProcess process_;
};

}  // namespace

SharingServices system_sharing_services(bool gpu_pipeline) {
  SharingServices services;
  // Computed once; all later preference calls use this path.
  services.preferences.path = settings_path();
  services.preferences.read = [](const std::filesystem::path& path) { return read_settings(path); };
  services.preferences.write = [](const std::filesystem::path& path, const nlohmann::json& value) {
    return write_settings(path, value);
  };
  services.preferences.withdraw_resume = [](const std::filesystem::path& path,
                                            const nlohmann::json& value,
                                            vantorine::Status failure) {
    return withdraw_resume_sharing(path, value, std::move(failure));
  };
  services.preferences.protector = &vantorine::platform::user_secret_protector();
  services.launch_agent =
      [](std::string_view password,
         std::uint16_t port) -> vantorine::Result<std::unique_ptr<TunnelAgent>> {
    // An error is passed on as is; on success the process is moved into a LaunchedAgent, which
    // owns it.
    auto launched = launch_tunnel_agent(password, port);
    if (!launched.ok()) return launched.error();
    return std::unique_ptr<TunnelAgent>(
        std::make_unique<LaunchedAgent>(std::move(launched.value())));
  };
  services.make_backend = [gpu_pipeline](std::string_view format_preference,
                                         std::uint32_t jpeg_width, std::uint8_t jpeg_quality,
                                         std::uint32_t fps, vantorine::EncoderGpu gpu_choice) {
    std::shared_ptr<vantorine::NativeDesktopBackend> backend = vantorine::new_desktop_backend_with(
        format_preference, jpeg_width, jpeg_quality, fps, gpu_choice,
        vantorine::system_desktop_services(), gpu_pipeline);
    // The same backend fills both members, which share its ownership.
    return HostBackend{backend, backend};
  };
  services.hardware_probe = vantorine::system_hardware_probe();
  services.environment = &vantorine::platform::system_environment();
  services.error_line = [](std::string_view line) {
    // Precision bounds the print since the view need not be null-terminated.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  return services;
}

}  // namespace corvane
