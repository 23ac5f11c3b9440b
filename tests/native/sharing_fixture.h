#pragma once

// Doubles around the sharing controller: a scripted backend with the real backend's browser
// mark and warm-up path, a recorded tunnel agent, an in-memory settings file, a thread starter
// that notes when each thread's body has returned, and one event log that shows their order.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "contracts/doubles/scripted_backend.h"
#include "native/sharing_controller.h"
#include "native/sharing_services.h"
#include "native/system_services.h"
#include "platform/doubles/fake_clock.h"
#include "platform/doubles/fake_environment.h"
#include "platform/doubles/fake_threads.h"
#include "platform/doubles/fixed_adapter_addresses.h"
#include "platform/doubles/scripted_random.h"
#include "support/test_server.h"

namespace corvane::testing {

using vantorine::platform::ScriptedBackend;

// What happened, in order, across threads ("agent stopped", "thread vantorine-http ended",
// "session end", "warmup end", ...).
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Position of the first event equal to `event`, or -1.
  int index_of(const std::string& event) const {
    std::lock_guard lock(mutex_);
    for (std::size_t index = 0; index < events_.size(); ++index) {
      if (events_[index] == event) return static_cast<int>(index);
    }
    return -1;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A scripted backend as the controller sees the real one: a session's "begin" without a format
// sets the browser mark and "end" clears it; the warm-up path never touches the mark and is
// refused while it is set. One mutex stands for the lifecycle lock. Every request is logged as
// "session <type>" or "warmup <type>" (session: through handle_desktop_request, which the
// controller's "status" and "end" use as well).
class MarkedBackend final : public vantorine::DesktopBackend, public vantorine::WarmupPath {
 public:
  explicit MarkedBackend(std::shared_ptr<EventLog> log,
                         vantorine::platform::Clock& clock = vantorine::platform::system_clock())
      : script(std::make_shared<ScriptedBackend>(clock)), log_(std::move(log)) {}

  vantorine::Result<std::vector<std::uint8_t>> handle_desktop_request(
      std::string_view request) override {
    std::lock_guard lock(lifecycle_);
    const nlohmann::json value = nlohmann::json::parse(request, nullptr, false);
    const std::string type = value.is_object() ? value.value("type", "") : "";
    if (type == "begin" && !value.contains("format")) mark_ = true;
    if (type == "end") mark_ = false;
    if (log_) log_->add("session " + type);
    own_log.add("session " + type);
    return script->handle_desktop_request(request);
  }
  std::vector<std::string> supported_formats() override { return script->supported_formats(); }

  vantorine::Result<std::vector<std::uint8_t>> warmup_desktop_request(
      std::string_view request) override {
    std::lock_guard lock(lifecycle_);
    const nlohmann::json value = nlohmann::json::parse(request, nullptr, false);
    const std::string type = value.is_object() ? value.value("type", "") : "";
    if (mark_) {
      if (log_) log_->add("warmup refused " + type);
      own_log.add("warmup refused " + type);
      return vantorine::make_error(std::string(vantorine::kBrowserTookOverWarmup));
    }
    if (log_) log_->add("warmup " + type);
    own_log.add("warmup " + type);
    return script->handle_desktop_request(request);
  }
  bool browser_owns_desktop() const override { return mark_.load(); }

  // As a browser's session would, without the lock (the test stands between two requests).
  void set_browser_owned(bool owned) { mark_ = owned; }

  std::shared_ptr<ScriptedBackend> script;
  // This backend's requests only, in the shared log's words.
  EventLog own_log;

 private:
  std::shared_ptr<EventLog> log_;
  std::mutex lifecycle_;
  std::atomic<bool> mark_{false};
};

// The agent as launched for one start; the test changes its status and sees its stop.
class FakeAgent final : public TunnelAgent {
 public:
  struct Shared {
    std::mutex mutex;
    AgentStatus status;
    bool unusable = false;
    bool stopped = false;
  };
  FakeAgent(std::shared_ptr<Shared> shared, std::shared_ptr<EventLog> log)
      : shared_(std::move(shared)), log_(std::move(log)) {}
  void stop() override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopped = true;
    }
    if (log_) log_->add("agent stopped");
  }
  std::optional<AgentStatus> status() override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->unusable) return std::nullopt;
    return shared_->status;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<EventLog> log_;
};

// settings.json in memory: what was written, how often, and scripted failures.
struct MemoryPreferences {
  std::optional<nlohmann::json> file;  // absent: no file (or unreadable)
  int writes = 0;
  int reads = 0;
  std::optional<std::string> write_error;
  bool protect_fails = false;
  std::vector<std::string> protected_texts;  // the plaintexts handed to protect
};

// Stands for the user's protection: the bytes reversed, behind a marker byte; or a refusal.
class FakeProtector final : public vantorine::platform::SecretProtector {
 public:
  explicit FakeProtector(MemoryPreferences& preferences) : preferences_(preferences) {}
  vantorine::Result<std::vector<std::uint8_t>> protect(
      std::span<const std::uint8_t> plaintext) override {
    preferences_.protected_texts.emplace_back(plaintext.begin(), plaintext.end());
    if (preferences_.protect_fails) return vantorine::make_error("key refused");
    std::vector<std::uint8_t> sealed{0x01};
    sealed.insert(sealed.end(), plaintext.rbegin(), plaintext.rend());
    return sealed;
  }
  vantorine::Result<vantorine::platform::SecretBytes> unprotect(
      std::span<const std::uint8_t>) override {
    return vantorine::make_error("not used by the controller");
  }

 private:
  MemoryPreferences& preferences_;
};

// Everything a controller test holds: the doubles, their logs and the services made of them.
// Declare it before the controller, so that the controller goes first.
struct SharingRig {
  SharingRig() = default;
  SharingRig(const SharingRig&) = delete;
  SharingRig& operator=(const SharingRig&) = delete;
  // Detached warm-up threads use this rig's clock and error sink until they end; each holds its
  // backend until then, so the rig waits until it holds the last reference of every backend.
  ~SharingRig() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const auto& backend : backends) {
      while (backend.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_EQ(backend.use_count(), 1) << "a warm-up thread outlives its test";
    }
  }

  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  vantorine::platform::FakeClock clock;
  vantorine::platform::FakeThreadStarter threads;  // the warm-up thread's starter
  vantorine::platform::FixedAdapterAddresses adapters;
  vantorine::platform::ScriptedRandom random;
  vantorine::testing::ErrorLines server_errors;
  std::vector<std::string> warmup_errors;
  std::mutex warmup_errors_mutex;
  MemoryPreferences preferences;
  FakeProtector protector{preferences};
  std::optional<std::filesystem::path> settings_path = std::filesystem::path("/x/settings.json");
  vantorine::platform::FakeEnvironment environment;
  vantorine::platform::FakeEnvironment server_variables;  // none: a real server start reads them

  // Backend script applied to every new backend; by default the warm-up finds the screen ready
  // at once, so that it sends nothing after the first "status".
  std::function<void(MarkedBackend&)> script_backend = [](MarkedBackend& backend) {
    backend.script->script(
        "status",
        ScriptedBackend::Step::reply(R"({"ready":true,"displayWidth":1280,"displayHeight":720})"));
  };
  std::vector<std::shared_ptr<MarkedBackend>> backends;  // one per backend made
  std::vector<std::string> backend_requests;             // the factory's arguments

  std::optional<std::string> agent_error;  // the next launches fail with this text
  std::vector<std::pair<std::string, std::uint16_t>> agent_launches;
  std::vector<std::shared_ptr<FakeAgent::Shared>> agents;

  std::vector<vantorine::EncoderGpu> probes;
  std::optional<std::string> probe_error;

  // The host server's thread starter: real threads, with "thread <name> ended" logged when a
  // body returns.
  class LoggingThreads final : public vantorine::platform::ThreadStarter {
   public:
    explicit LoggingThreads(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
    vantorine::Result<std::unique_ptr<vantorine::platform::JoinHandle>> start(
        std::string name, std::function<void()> body) override {
      return vantorine::platform::system_threads().start(
          name, [log = log_, name, body = std::move(body)] {
            body();
            log->add("thread " + name + " ended");
          });
    }

   private:
    std::shared_ptr<EventLog> log_;
  };
  LoggingThreads server_threads{log};
  std::vector<vantorine::Route> extra_routes;

  SharingServices services() {
    SharingServices out;
    out.preferences.path = settings_path;
    out.preferences.read = [this](const std::filesystem::path&) {
      ++preferences.reads;
      return preferences.file;
    };
    out.preferences.write = [this](const std::filesystem::path&,
                                   const nlohmann::json& value) -> vantorine::Status {
      if (preferences.write_error) return vantorine::make_error(*preferences.write_error);
      ++preferences.writes;
      preferences.file = value;
      return {};
    };
    out.preferences.protector = &protector;
    out.launch_agent = [this](
                           std::string_view password,
                           std::uint16_t port) -> vantorine::Result<std::unique_ptr<TunnelAgent>> {
      agent_launches.emplace_back(std::string(password), port);
      if (agent_error) return vantorine::make_error(*agent_error);
      agents.push_back(std::make_shared<FakeAgent::Shared>());
      return std::unique_ptr<TunnelAgent>(std::make_unique<FakeAgent>(agents.back(), log));
    };
    out.make_backend = [this](std::string_view preference, std::uint32_t width,
                              std::uint8_t quality, std::uint32_t fps, vantorine::EncoderGpu gpu) {
      backend_requests.push_back(std::string(preference) + " " + std::to_string(width) + " " +
                                 std::to_string(quality) + " " + std::to_string(fps) + " " +
                                 std::string(vantorine::encoder_gpu_word(gpu)));
      auto backend = std::make_shared<MarkedBackend>(log);
      if (script_backend) script_backend(*backend);
      backends.push_back(backend);
      return HostBackend{backend, backend};
    };
    out.hardware_probe = [this](vantorine::EncoderGpu gpu) -> vantorine::Result<std::string> {
      probes.push_back(gpu);
      if (probe_error) return vantorine::make_error(*probe_error);
      return std::string("libx265");
    };
    // The host servers run on the system's random source and clock, the rest scripted.
    out.server_environment = vantorine::system_server_environment();
    out.server_environment.environment = &server_variables;
    out.server_environment.error_line = server_errors.sink();
    out.server_environment.threads = &server_threads;
    out.server_environment.extra_routes = extra_routes;
    out.adapters = &adapters;
    out.threads = &threads;
    out.random = &random;
    out.environment = &environment;
    out.warmup_timing.clock = &clock;
    out.warmup_timing.pause = [this](std::chrono::milliseconds pause) { clock.advance(pause); };
    out.error_line = [this](std::string_view line) {
      std::lock_guard lock(warmup_errors_mutex);
      warmup_errors.emplace_back(line);
    };
    return out;
  }
};

// Good options for a start on a system-chosen port: JPEG only, no Internet access.
inline HostOptions good_options() {
  HostOptions options;
  options.password = "correct-horse";
  options.port = 0;
  options.allow_p2p = false;
  options.codec = CodecChoice::Jpeg;
  return options;
}

// Waits (real time) until `predicate` holds.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace corvane::testing
