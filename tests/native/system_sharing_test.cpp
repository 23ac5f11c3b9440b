// The sharing controller with the program's own wiring: the real backend on Xvfb, the real
// saved-preference file and secret protector in a private HOME, and a real tunnel agent process
// (a small node script that reports what it was given).
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "native/sharing_controller.h"
#include "native/system_services.h"
#include "support/xvfb.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns nullopt when the file cannot be opened or does not parse. Parsing with exceptions off
// turns a half-written file into a discarded value, so callers can keep polling instead of
// throwing.
std::optional<nlohmann::json> read_json(const fs::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  nlohmann::json value = nlohmann::json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Polls the predicate every 10 ms. The deadline is checked only after a failed try, so the
// predicate always runs at least once, and the default 10 s allows roughly a thousand tries.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Each test gets a 1280x720 Xvfb display and a fresh temporary root. HOME, the local, config and
// runtime folders, the agent script, its report file and the relay URL are all pointed into it by
// environment variables, so the preference file and the agent's report land there.
class SystemSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = vantorine::testing::XvfbServer::start(1280, 720, 24);
    ASSERT_TRUE(xvfb_);
    xvfb_->use();
    // mkdtemp fills in the XXXXXX in place, so after the call pattern names the created folder.
    char pattern[] = "/tmp/sharing-system-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* folder : {"home", "local", "config", "runtime"}) {
      fs::create_directories(root_ / folder);
    }
    // The config and runtime folders are left with owner-only access (0700).
    fs::permissions(root_ / "config", fs::perms::owner_all);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    set("HOME", root_ / "home");
    set("LOCALAPPDATA", root_ / "local");
    set("XDG_CONFIG_HOME", root_ / "config");
    set("XDG_RUNTIME_DIR", root_ / "runtime");
    set("CORVANE_AGENT_PATH", fs::path(VANTORINE_SOURCE_DIR) / "tests/native/report_agent.js");
    set("REPORT_AGENT_FILE", root_ / "agent-report.json");
    set("CORVANE_RELAY_URL", "https://relay.test/p2p");
  }

  // Only four variables are unset here. HOME and the two XDG variables are overwritten by the next
  // SetUp.
  void TearDown() override {
    for (const char* name :
         {"LOCALAPPDATA", "CORVANE_AGENT_PATH", "REPORT_AGENT_FILE", "CORVANE_RELAY_URL"}) {
      unsetenv(name);
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The final 1 makes setenv replace any earlier value.
  static void set(const char* name, const fs::path& value) { setenv(name, value.c_str(), 1); }

  std::unique_ptr<vantorine::testing::XvfbServer> xvfb_;
  fs::path root_;
};

// The program decides the conversion once, at its start; every backend its sharing builds has it.
TEST_F(SystemSharing, BackendsConvertAsTheProgramDecided) {
  // Each value of the flag builds its own services and backend, with the same backend arguments.
  for (const bool gpu_pipeline : {true, false}) {
    SharingServices services = system_sharing_services(gpu_pipeline);
    HostBackend backend = services.make_backend("auto", 1280, 75, 30, vantorine::EncoderGpu::Auto);
    ASSERT_TRUE(backend.desktop);
    // The backend's status reply is JSON text. Its mediaPipeline object carries the requested
    // backend and build label that follow from the flag.
    const auto reply = backend.desktop->handle_desktop_request(R"({"type":"status"})");
    ASSERT_TRUE(reply.ok()) << reply.error_text();
    const nlohmann::json status = nlohmann::json::parse(reply.value());
    EXPECT_EQ(status["mediaPipeline"]["requestedBackend"], gpu_pipeline ? "gpu-nv12" : "cpu");
    EXPECT_EQ(status["mediaPipeline"]["buildLabel"],
              gpu_pipeline ? "GPU-NV12 experimental v1" : "CPU default");
  }
}

TEST_F(SystemSharing, StartReachesTheAgentTheFileAndTheScreenAndStopUndoesIt) {
  // The path sits under the LOCALAPPDATA folder set in SetUp.
  const fs::path settings = root_ / "local/Corvane/settings.json";
  SharingController controller(system_sharing_services(/*gpu_pipeline=*/false), std::nullopt);
  HostOptions options;
  options.password = "correct-horse";
  // Port 0 asks the system for a free port. Below, the URL must show a real port while status.port
  // keeps the requested 0.
  options.port = 0;
  options.allow_p2p = true;
  options.remember_password = true;
  options.codec = CodecChoice::Jpeg;
  options.fps = 15;
  const auto started = controller.start_sharing(options);
  ASSERT_TRUE(started.ok()) << started.error_text();

  SharingStatus status = controller.status_snapshot();
  ASSERT_TRUE(status.local_url);
  // The text after the last colon of the local URL is the bound port, for example "...:41234"
  // gives "41234".
  const std::string bound = status.local_url->substr(status.local_url->rfind(':') + 1);
  EXPECT_NE(bound, "0");
  EXPECT_EQ(status.port, 0);

  // The agent was pointed at the bound port, with this start's password.
  std::optional<nlohmann::json> report;
  ASSERT_FALSE(status.error) << *status.error;
  // The agent writes its report asynchronously, so this polls until the file exists and parses. On
  // timeout, the agent notice (or "-") is printed.
  ASSERT_TRUE(eventually([&] {
    return (report = read_json(root_ / "agent-report.json")).has_value();
  })) << controller.status_snapshot().agent_notice.value_or("-");
  EXPECT_EQ(report->at("port"), bound);
  EXPECT_EQ(report->at("host"), "127.0.0.1");
  EXPECT_EQ(report->at("password"), "correct-horse");
  // The agent's pid is kept to prove after stop_sharing that the process is gone.
  const pid_t agent = report->at("pid").get<pid_t>();

  // Waits until both the device code and a ready capture appear in the same snapshot.
  ASSERT_TRUE(eventually([&] {
    status = controller.status_snapshot();
    return status.device_code.has_value() && std::holds_alternative<CaptureReady>(status.capture);
  })) << (status.error ? *status.error : "");
  EXPECT_EQ(status.device_code, "24681357");
  // The P2P URL is CORVANE_RELAY_URL joined to the device code with a slash.
  EXPECT_EQ(status.p2p_url, "https://relay.test/p2p/24681357");
  EXPECT_EQ(status.agent_notice, "ok");
  EXPECT_FALSE(status.error);

  // The start's six members, the password protected (not in the clear).
  std::optional<nlohmann::json> saved = read_json(settings);
  ASSERT_TRUE(saved);
  // Exactly six members, so no extra field such as a clear-text password was written.
  EXPECT_EQ(saved->size(), 6u);
  EXPECT_EQ(saved->at("fps"), 15);
  EXPECT_EQ(saved->at("resumeSharing"), true);
  ASSERT_TRUE(saved->at("protectedPassword").is_string());
  const std::string sealed = saved->at("protectedPassword").get<std::string>();
  // Only the shape of the sealed value is checked: a string of even length.
  EXPECT_EQ(sealed.size() % 2, 0u);
  // The raw text is searched as well, so the password appears nowhere in the file, not just under
  // a known key.
  std::ifstream raw(settings);
  std::stringstream text;
  text << raw.rdbuf();
  EXPECT_EQ(text.str().find("correct-horse"), std::string::npos);

  controller.stop_sharing();
  // Signal 0 sends nothing and only tests the pid. ESRCH means no such process, which also
  // requires the child to have been reaped rather than left as a zombie.
  EXPECT_EQ(kill(agent, 0), -1);  // stopped and reaped
  EXPECT_EQ(errno, ESRCH);
  // The file is re-read after the stop. Only resumeSharing changes, and the sealed password is
  // compared to the value seen before.
  saved = read_json(settings);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at("resumeSharing"), false);
  EXPECT_EQ(saved->at("protectedPassword"), sealed);  // the stop keeps what it found
  status = controller.status_snapshot();
  EXPECT_FALSE(status.running);
  EXPECT_FALSE(status.error);
}

}  // namespace
}  // namespace corvane
