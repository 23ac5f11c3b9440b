/*
 * Turns the window's options into a running share and back again. A start checks the probe, the
 * password rule and the frame rate, then builds the backend, starts the server, optionally the
 * agent, then the warm-up thread, and saves preferences. Only a failed warm-up thread undoes the
 * started server. The snapshot merges server flags, a backend status query, the agent's report and
 * the warm-up cell; `message_` holds the latest non-fatal notice.
 */
#include "native/sharing_controller.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/secure_zero.h"
#include "common/utf8.h"
#include "native/native_desktop_backend.h"
#include "native/server_status_json.h"
#include "server/login/access_password.h"
#include "settings/settings_file.h"

namespace corvane {
namespace {

using vantorine::make_error;

constexpr std::string_view kStatusRequest = R"({"type":"status"})";
constexpr std::string_view kEndRequest = R"({"type":"end"})";
constexpr std::string_view kWarmupThreadName = "capture-warmup";
constexpr std::string_view kCaptureLockUnusable = "屏幕采集状态锁不可用";

// Any failure, whether an error reply or text that is not JSON (the parse is told not to throw),
// gives absent, and the snapshot then shows no desktop fields.
std::optional<nlohmann::json> backend_status(vantorine::DesktopBackend& backend) {
  const auto reply = backend.handle_desktop_request(kStatusRequest);
  if (!reply.ok()) return std::nullopt;
  nlohmann::json status = nlohmann::json::parse(reply.value(), nullptr, false);
  if (status.is_discarded()) return std::nullopt;
  return status;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// Only a JSON true counts: a missing member, the string "true" or the number 1 all read as false.
bool member_is_true(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return false;
  const auto member = object.find(name);
  return member != object.end() && member->is_boolean() && member->get<bool>();
}

std::string dotted(const vantorine::platform::Ipv4Address& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

}  // namespace

SharingController::SharingController(SharingServices services, std::optional<std::string> device_id)
    : services_(std::move(services)), device_id_(std::move(device_id)) {}

SharingController::~SharingController() {
  teardown_sharing();
}

vantorine::Result<void> SharingController::start_sharing(const HostOptions& options) {
  // A second start while a server is held fails before anything changes.
  if (server_) return make_error(std::string(kSharingAlreadyRunning));

  // The probe runs only for the automatic codec with a named card; a failed or missing probe
  // refuses the start instead of using another card.
  if (options.codec == CodecChoice::Auto && options.encoder != vantorine::EncoderGpu::Auto) {
    const auto probe = services_.hardware_probe
                           ? services_.hardware_probe(options.encoder)
                           : vantorine::Result<std::string>(make_error("no hardware probe"));
    if (!probe.ok()) {
      return make_error(std::string(vantorine::encoder_gpu_label(options.encoder)) +
                        "不可用；未切换到另一显卡：" + probe.error_text());
    }
  }
  if (auto rule = vantorine::validate_access_password(options.password); !rule.ok()) {
    return rule.error();
  }
  // Checked before anything is built; within 1 to 60, the narrowing to eight bits below keeps the
  // value.
  if (options.fps < 1 || options.fps > 60) {
    return make_error("HEVC 帧率需在 1–60 之间；JPEG 最高 20 FPS(当前 " +
                      std::to_string(options.fps) + ")");
  }

  // Only the JPEG codec fixes the backend to JPEG; any other choice passes "auto", leaving the
  // format to the backend.
  HostBackend backend = services_.make_backend(options.codec == CodecChoice::Jpeg ? "jpeg" : "auto",
                                               options.jpeg_width, options.jpeg_quality,
                                               options.fps, options.encoder);
  vantorine::ServerConfig config;
  config.password = options.password;
  config.port = options.port;
  config.lan = options.allow_lan;
  config.fps = static_cast<std::uint8_t>(options.fps);
  auto started = vantorine::start_host_server(std::move(config), backend.desktop,
                                              services_.server_environment);
  // On failure the backend goes with this scope: no request has reached it.
  if (!started.ok()) return started.error();

  // From here the start succeeds, unless the warm-up thread cannot start; what it replaces is
  // kept so that such a failure changes nothing either.
  HostOptions replaced_options = options_;
  std::optional<std::string> replaced_message = message_;
  std::shared_ptr<WarmupCell> replaced_warmup = warmup_;

  options_ = options;
  server_ = std::make_unique<vantorine::ServerHandle>(std::move(started.value()));
  backend_ = backend.desktop;
  message_.reset();
  // The bound port, so that a configured port 0 still points the agent at the server.
  const std::uint16_t bound_port = server_->port();

  if (options.allow_p2p && services_.launch_agent) {
    auto agent = services_.launch_agent(options.password, bound_port);
    // A failed launch does not fail the start: its text becomes the notice, and the share runs
    // without a device code.
    if (agent.ok()) {
      agent_ = std::move(agent.value());
    } else {
      message_ = agent.error_text();
    }
  }

  // Each start gets its own cell, and the flag is raised before the thread exists, so the
  // warm-up's first check sees an active share.
  warmup_ = std::make_shared<WarmupCell>(CaptureWarmingUp{});
  warmup_->sharing_active.store(true);
  // The thread holds shared references to the path and cell; the JPEG width is clamped as the
  // backend clamps it.
  auto thread = services_.threads->start(
      std::string(kWarmupThreadName),
      [path = backend.warmup, cell = warmup_, fps = options.fps,
       jpeg_width = vantorine::clamp_jpeg_width(options.jpeg_width),
       timing = services_.warmup_timing, error_line = services_.error_line] {
        capture_warmup(*path, *cell, fps, jpeg_width, timing, error_line);
      });
  if (!thread.ok()) {
    // Stops the just-started agent and server and sends "end"; the new cell it closes is then
    // swapped back for the earlier one.
    teardown_sharing();
    options_ = std::move(replaced_options);
    message_ = std::move(replaced_message);
    warmup_ = std::move(replaced_warmup);
    return make_error("无法启动预热线程: " + thread.error_text());
  }
  warmup_thread_ = std::move(thread.value());

  // Runs only after a full start; a failure here sets the notice, but the start still succeeds.
  save_start_preferences();
  return {};
}

void SharingController::save_start_preferences() {
  const PreferenceFile& file = services_.preferences;
  if (!file.path) return;
  StartPreferences start;
  start.encoder_word = vantorine::encoder_gpu_word(options_.encoder);
  start.fps = options_.fps;
  start.remember_password = options_.remember_password;
  start.password = options_.password;
  // When the password cannot be protected, nothing at all is written.
  auto saved = start_preferences(start, *file.protector);
  if (!saved.ok()) {
    message_ = std::string(kPasswordProtectionFailed);
    return;
  }
  // A failed write only becomes the notice.
  if (auto written = file.write(*file.path, saved.value()); !written.ok()) {
    message_ = written.error_text();
  }
}

void SharingController::stop_sharing() {
  const PreferenceFile& file = services_.preferences;
  // The file is rewritten before the teardown; the notice ends cleared on success or holds the
  // failure text.
  if (file.path) {
    // Every member found is kept; only "version" and "resumeSharing" change.
    const nlohmann::json saved = stop_preferences(file.read(*file.path));
    vantorine::Status written = file.write(*file.path, saved);
    // The old file may still say "resumeSharing": true; the user's stop must win over it.
    if (!written.ok() && file.withdraw_resume) {
      // The failed status is handed on, and the fallback may turn it into success.
      written = file.withdraw_resume(*file.path, saved, std::move(written));
    }
    if (!written.ok()) {
      message_ = written.error_text();
    } else {
      message_.reset();
    }
  } else {
    message_.reset();
  }
  teardown_sharing();
}

void SharingController::stop_sharing_keep_preferences() {
  teardown_sharing();
}

void SharingController::teardown_sharing() {
  if (agent_) {
    agent_->stop();
    agent_.reset();
  }
  warmup_->sharing_active.store(false);
  // Moved out first, so `server_` is null while the stop runs and the snapshot reports not running
  // afterwards.
  if (std::unique_ptr<vantorine::ServerHandle> server = std::move(server_)) {
    vantorine::stop_host_server(*server);
  }
  // The warm-up sees the cleared flag within one pass (a pause and a request) and ends; it is
  // joined so that no thread of this start outlives its teardown or the program's end.
  if (std::unique_ptr<vantorine::platform::JoinHandle> warmup = std::move(warmup_thread_)) {
    warmup->join();
  }
  // Only now, with the server thread joined and every session gone, may "end" reach the backend.
  if (std::shared_ptr<vantorine::DesktopBackend> backend = std::move(backend_)) {
    (void)backend->handle_desktop_request(kEndRequest);
  }
  // `warmup_` is never null, because the member starts with a cell, so this holds even for a
  // controller that never started.
  warmup_->close(CaptureNotStarted{});
}

vantorine::Result<std::string> SharingController::generate_access_password() {
  std::array<std::uint8_t, 12> bytes{};
  if (!services_.random->fill(bytes)) {
    return make_error(std::string(vantorine::kRandomUnavailableText));
  }
  std::string password = hex_text(bytes);
  // The random bytes and the old password are wiped; the new one stays in the options for the next
  // start.
  vantorine::secure_zero(bytes.data(), bytes.size());
  vantorine::secure_clear(options_.password);
  options_.password = password;
  return password;
}

std::vector<std::string> SharingController::lan_urls(std::uint16_t port) const {
  std::vector<vantorine::platform::Ipv4Address> addresses = services_.adapters->ipv4_addresses();
  // Sorting then `unique` drops an address reported by several adapters; the URLs come out in
  // ascending order.
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  std::vector<std::string> urls;
  urls.reserve(addresses.size());
  for (const auto& address : addresses) {
    urls.push_back("http://" + dotted(address) + ":" + std::to_string(port));
  }
  return urls;
}

std::string SharingController::relay_base() const {
  if (services_.environment) {
    // Taken unchanged: a trailing "/" gives "//" before the device code.
    std::optional<std::string> relay = services_.environment->variable("CORVANE_RELAY_URL");
    // Used only when set and valid UTF-8; otherwise, or with no environment, the default relay
    // page base.
    if (relay && vantorine::is_valid_utf8(*relay)) return *relay;
  }
  return std::string(kDefaultRelayPageBase);
}

SharingStatus SharingController::status_snapshot() {
  SharingStatus status;
  std::optional<nlohmann::json> server_flags;
  if (server_) {
    server_flags = server_status_json(*server_);
    // "connected" mirrors the server's busy flag, so this is true only while a browser session is
    // open.
    status.viewer_connected = member_is_true(*server_flags, "connected");
  }

  std::optional<nlohmann::json> desktop;
  // The query takes the backend's lifecycle lock like any browser request.
  if (backend_) desktop = backend_status(*backend_);
  // Reported only with a viewer connected and a desktop "control" member that is true.
  status.remote_control = status.viewer_connected && desktop && member_is_true(*desktop, "control");

  status.error = message_;
  // The notice comes first, then a server that stopped on its own; an agent error, below,
  // overrides both.
  if (!status.error && server_flags && !member_is_true(*server_flags, "running")) {
    status.error = std::string(kSharingStoppedUnexpectedly);
  }

  if (agent_) {
    if (std::optional<AgentStatus> agent = agent_->status()) {
      status.device_code = agent->device;
      if (agent->error) status.error = agent->error;
      status.agent_notice = agent->error ? agent->error : std::optional(agent->message);
    }
  }

  status.port = options_.port;
  status.p2p = options_.allow_p2p;
  status.running = server_ != nullptr;

  if (server_) {
    // URLs name the bound port: a configured port 0 must not show ":0".
    const std::uint16_t bound_port = server_->port();
    status.local_url = "http://127.0.0.1:" + std::to_string(bound_port);
    if (options_.allow_lan) status.lan_urls = lan_urls(bound_port);
    // The relay link appears only after the agent reports a device code.
    if (options_.allow_p2p && status.device_code) {
      status.p2p_url = relay_base() + "/" + *status.device_code;
    }
  }

  if (std::optional<CaptureState> capture = warmup_->read()) {
    status.capture = std::move(*capture);
  } else {
    status.capture = CaptureFailed{std::string(kCaptureLockUnusable)};
  }

  if (desktop) {
    // The media error is preferred; the encoder text is shown only when there is no media error
    // string.
    status.media_notice = text_member(*desktop, "mediaError");
    if (!status.media_notice) status.media_notice = text_member(*desktop, "encoder");
  }
  return status;
}

}  // namespace corvane
