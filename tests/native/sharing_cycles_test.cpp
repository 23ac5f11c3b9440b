// Sharing started and stopped fifty times in one process, with the real host server and the real
// X11 backend on a private Xvfb: every start warms the capture up on the screen, some let a
// browser open its session, and every stop must give back what the start took: threads, file
// descriptors, shared-memory segments and listening sockets.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "native/native_desktop_backend.h"
#include "native/sharing_controller.h"
#include "native/system_services.h"
#include "platform/doubles/fake_environment.h"
#include "support/http_client.h"
#include "support/process_resources.h"
#include "support/test_server.h"
#include "support/ws_test_client.h"
#include "support/xvfb.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct Resources {
  int threads = 0;
  int fds = 0;
  int shm_segments = 0;
  int listening_sockets = 0;
  bool operator==(const Resources&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Resources& r) {
  return out << "threads " << r.threads << ", fds " << r.fds << ", shm " << r.shm_segments
             << ", listening " << r.listening_sockets;
}

// Socket inodes of this process that are TCP listeners.
int listening_sockets_of_this_process() {
  std::set<std::string> listening;
  for (const char* table_path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(table_path);
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state == "0A") listening.insert(inode);
    }
  }
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char target[128] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      const std::string text(target, static_cast<std::size_t>(length));
      if (text.rfind("socket:[", 0) != 0) continue;
      if (listening.count(text.substr(8, text.size() - 9)) != 0) ++count;
    }
    closedir(dir);
  }
  return count;
}

Resources resources_now() {
  return {vantorine::testing::threads_of_this_process(), vantorine::testing::fds_of_this_process(),
          vantorine::testing::shm_segments_of_this_process(), listening_sockets_of_this_process()};
}

class SharingCycles : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = vantorine::testing::XvfbServer::start(1280, 720, 24);
    ASSERT_TRUE(xvfb_);
    xvfb_->use();
  }

  SharingServices services() {
    SharingServices out;
    // No settings file, no agent: only the host itself is cycled.
    out.preferences.read = [](const std::filesystem::path&) {
      return std::optional<nlohmann::json>();
    };
    out.preferences.write = [](const std::filesystem::path&, const nlohmann::json&) {
      return vantorine::Status();
    };
    out.make_backend = [](std::string_view preference, std::uint32_t width, std::uint8_t quality,
                          std::uint32_t fps, vantorine::EncoderGpu gpu) {
      vantorine::DesktopServices desktop = vantorine::system_desktop_services();
      // The software HEVC encoder stands for the hardware one.
      desktop.hardware_probe = [](vantorine::EncoderGpu) -> vantorine::Result<std::string> {
        return std::string("libx265");
      };
      auto backend =
          vantorine::new_desktop_backend_with(preference, width, quality, fps, gpu, desktop);
      return HostBackend{backend, backend};
    };
    // The real threads, random source, clock and adapter addresses: the cycles are about them.
    out.server_environment = vantorine::system_server_environment();
    out.server_environment.environment = &no_variables_;
    out.server_environment.error_line = errors_.sink();
    out.adapters = &vantorine::platform::system_adapter_addresses();
    out.threads = &vantorine::platform::system_threads();
    out.random = &vantorine::platform::system_random();
    out.warmup_timing.clock = &vantorine::platform::system_clock();
    out.environment = &no_variables_;
    out.error_line = [this](std::string_view line) { warmup_errors_.emplace_back(line); };
    return out;
  }

  // One start, the warm-up until the capture is ready, on some rounds a browser session that is
  // still open when sharing stops (with JPEG pictures, or with an HEVC stream whose encoder
  // thread runs), and the stop; on some rounds the stop comes before the warm-up is done.
  void cycle(SharingController& controller, int round) {
    const bool browser_session = round % 10 == 3 || round % 10 == 7;
    const bool video = round % 10 == 7;
    HostOptions options;
    options.password = "correct-horse";
    options.port = 0;
    options.allow_p2p = false;
    options.codec = video ? CodecChoice::Auto : CodecChoice::Jpeg;
    options.fps = 20;
    options.jpeg_width = 640;
    const auto started = controller.start_sharing(options);
    ASSERT_TRUE(started.ok()) << round << ": " << started.error_text();
    if (round % 10 == 5) {
      // Stopped at once, while the warm-up is still opening the capture: it meets the teardown
      // halfway and must still give everything back.
      controller.stop_sharing();
      EXPECT_TRUE(std::holds_alternative<CaptureNotStarted>(controller.status_snapshot().capture));
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    SharingStatus status = controller.status_snapshot();
    while (!std::holds_alternative<CaptureReady>(status.capture) &&
           std::chrono::steady_clock::now() < deadline) {
      ASSERT_FALSE(std::holds_alternative<CaptureFailed>(status.capture))
          << round << ": " << std::get<CaptureFailed>(status.capture).message;
      std::this_thread::sleep_for(10ms);
      status = controller.status_snapshot();
    }
    ASSERT_TRUE(std::holds_alternative<CaptureReady>(status.capture)) << round;
    EXPECT_EQ(std::get<CaptureReady>(status.capture).width, 640u);
    EXPECT_EQ(std::get<CaptureReady>(status.capture).height, 360u);
    // The count below sees the server's listener (so its return to zero means something).
    EXPECT_EQ(listening_sockets_of_this_process(), 1) << round;

    std::unique_ptr<vantorine::testing::WsTestClient> browser;
    if (browser_session) {
      const std::string url = *status.local_url;
      const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
      const std::string origin = "http://127.0.0.1:" + std::to_string(port);
      auto login = vantorine::testing::http_request(
          port, {.method = "POST",
                 .target = "/api/login",
                 .headers = {{"Origin", origin}, {"Content-Type", "application/json"}},
                 .body = R"({"password":"correct-horse"})"});
      ASSERT_TRUE(login.has_value()) << round;
      ASSERT_EQ(login->status, 200) << login->body;
      const std::string cookie = login->header("set-cookie");
      browser = std::make_unique<vantorine::testing::WsTestClient>(port);
      ASSERT_EQ(
          browser->connect({{"Origin", origin}, {"Cookie", cookie.substr(0, cookie.find(';'))}})
              .status,
          101);
      ASSERT_TRUE(browser->read_text().text());  // hello
      if (video) {
        ASSERT_TRUE(browser->send_text(R"({"type":"stream","format":"hevc-fmp4"})"));
        ASSERT_TRUE(browser->read_text().text());
      }
      // The first picture: a JPEG picture, or the first video packet (header, then payload).
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      bool shown = false;
      while (!shown && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(browser->send_text(R"({"type":"frame"})"));
        auto reply = browser->read();
        if (reply.kind == vantorine::testing::WsTestClient::Message::Kind::Binary) {
          shown = true;
        } else {
          ASSERT_TRUE(reply.text()) << round;
          if (reply.data.find(R"("type":"video")") != std::string::npos) {
            shown = browser->read().kind == vantorine::testing::WsTestClient::Message::Kind::Binary;
          }
        }
      }
      EXPECT_TRUE(shown) << round;
    }
    controller.stop_sharing();
    EXPECT_FALSE(controller.status_snapshot().running);
    if (browser) {
      bool closed = false;
      (void)browser->read_until_closed(5s, &closed);
      EXPECT_TRUE(closed) << round;
    }
  }

  std::unique_ptr<vantorine::testing::XvfbServer> xvfb_;
  vantorine::platform::FakeEnvironment no_variables_;  // a real server start reads none
  vantorine::testing::ErrorLines errors_;
  std::vector<std::string> warmup_errors_;
};

TEST_F(SharingCycles, FiftyStartsAndStopsGiveBackWhatTheyTook) {
  SharingController controller(services(), std::nullopt);
  // The first round creates what the process keeps for good (thread pools, cached probes).
  cycle(controller, 0);
  if (HasFatalFailure()) return;
  const auto settle = [](const Resources& expected) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    Resources now = resources_now();
    // Detached warm-up threads end by themselves shortly after they report.
    while (!(now == expected) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      now = resources_now();
    }
    return now;
  };
  Resources baseline = resources_now();
  baseline = settle(baseline);
  EXPECT_EQ(baseline.shm_segments, 0);
  EXPECT_EQ(baseline.listening_sockets, 0);

  for (int round = 1; round <= 50; ++round) {
    cycle(controller, round);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(settle(baseline), baseline);
  EXPECT_TRUE(warmup_errors_.empty());
}

}  // namespace
}  // namespace corvane
