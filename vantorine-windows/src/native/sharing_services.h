#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_process/agent_process.h"
#include "common/result.h"
#include "contracts/desktop_backend.h"
#include "contracts/desktop_services.h"
#include "native/capture_warmup.h"
#include "native/warmup_path.h"
#include "platform/adapter_addresses.h"
#include "platform/environment.h"
#include "platform/random_source.h"
#include "platform/secret_protector.h"
#include "platform/threads.h"
#include "server/host_server.h"

namespace corvane {

// The tunnel agent as the sharing controller holds it. Destroying it without `stop()` is the
// implementation's business (the real one stops the agent then too).
class TunnelAgent {
 public:
  virtual ~TunnelAgent() = default;
  // Terminates the agent and waits for it; failures are ignored, a second call does nothing.
  virtual void stop() = 0;
  // A copy of what the agent reported; absent when its status cannot be read.
  virtual std::optional<AgentStatus> status() = 0;

 protected:
  TunnelAgent() = default;
  TunnelAgent(const TunnelAgent&) = delete;
  TunnelAgent& operator=(const TunnelAgent&) = delete;
};

// Starts the agent for a start with this password, pointed at this (bound) port. The error is
// one of the launch's user-facing texts.
using AgentLauncher = std::function<vantorine::Result<std::unique_ptr<TunnelAgent>>(
    std::string_view password, std::uint16_t port)>;

// A new desktop backend as one object seen two ways: sessions and the controller send requests
// through `desktop`, the capture warm-up through `warmup`.
struct HostBackend {
  std::shared_ptr<vantorine::DesktopBackend> desktop;
  std::shared_ptr<vantorine::WarmupPath> warmup;
};
using BackendFactory = std::function<HostBackend(
    std::string_view format_preference, std::uint32_t jpeg_width, std::uint8_t jpeg_quality,
    std::uint32_t fps, vantorine::EncoderGpu gpu_choice)>;

// The saved preferences as the controller uses them: where the file is (absent when it cannot
// be located: nothing is read or written then), the file's read and write (`write` answers the
// user-facing text of a failed write), and the protector of a remembered password (required
// whenever `path` is present).
struct PreferenceFile {
  std::optional<std::filesystem::path> path;
  std::function<std::optional<nlohmann::json>(const std::filesystem::path&)> read;
  std::function<vantorine::Status(const std::filesystem::path&, const nlohmann::json&)> write;
  // What a stop does when its `write` failed (given the value and that failure), so that the
  // next start does not resume the share the user stopped: ok when the value was saved after
  // all, else the failure to report. Absent: the failure stands as it is.
  std::function<vantorine::Status(const std::filesystem::path&, const nlohmann::json&,
                                  vantorine::Status)>
      withdraw_resume;
  vantorine::platform::SecretProtector* protector = nullptr;
};

// Everything the sharing controller reaches outside itself, each required but `environment`.
// `system_sharing_services` (native/system_services.h) wires the real ones; tests hand in
// doubles.
struct SharingServices {
  PreferenceFile preferences;
  AgentLauncher launch_agent;
  BackendFactory make_backend;
  vantorine::HardwareProbe hardware_probe;          // the cached probe per encoder choice
  vantorine::ServerEnvironment server_environment;  // handed to every host server start
  vantorine::platform::AdapterAddressSource* adapters = nullptr;
  vantorine::platform::ThreadStarter* threads = nullptr;
  vantorine::platform::RandomSource* random = nullptr;
  // Where CORVANE_RELAY_URL is read; null reads as an empty environment.
  const vantorine::platform::Environment* environment = nullptr;
  WarmupTiming warmup_timing;
  // The warm-up's standard-error line (without its line feed).
  std::function<void(std::string_view)> error_line;
};

}  // namespace corvane
