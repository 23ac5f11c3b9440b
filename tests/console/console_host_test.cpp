// The console host as a user meets it: the real program, its output streams, its exit code,
// a real HTTP login against the server it starts, and the console control signals.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/console_process.h"
#include "support/http_client.h"

namespace vantorine::testing {
namespace {

using Variables = std::map<std::string, std::string>;

// The whole text that help prints on standard output, compared byte for byte, so any change to the
// usage must be made here too.
const char kUsage[] =
    "Corvane Windows host\n"
    "\n"
    "Usage:\n"
    "  vantorine-windows.exe [--port 8787] [--fps 30] [--password <password>]\n"
    "                        [--lan] [--jpeg-width 1920] [--jpeg-quality 75]\n"
    "\n"
    "Options:\n"
    "  --port <n>          HTTP/WS port on the loopback interface (default 8787)\n"
    "  --fps <n>           HEVC/fMP4 pacing, 1..=60; JPEG capped at 20 (default 30)\n"
    "  --password <value>  Access password (default: random, printed on start)\n"
    "  --lan               Bind beyond loopback for LAN access (off by default)\n"
    "  --jpeg-width <n>    JPEG encode width cap, 640..=3840 (default 1920)\n"
    "  --jpeg-quality <n>  JPEG quality, 30..=95 (default 75)\n"
    "\n"
    "Options can also be set with VANTORINE_PORT / VANTORINE_FPS / VANTORINE_PASSWORD /\n"
    "VANTORINE_JPEG_WIDTH / VANTORINE_JPEG_QUALITY / VANTORINE_LAN environment variables.\n"
    "The browser UI is served at http://127.0.0.1:<port>.\n";

// The error texts that the server start gives for a refused password, shared by several cases
// below.
const char kPasswordRule[] = "访问密码至少 6 个字符，最多 256 字节，且不能含空字符";
const char kPasswordNotUtf8[] = "访问密码必须是有效的 UTF-8 文本";

// The six banner lines of a started host.
struct Banner {
  // Each line keeps its trailing newline, as read from the host's output.
  std::vector<std::string> lines;
  // Stays 0 when the second line does not start with the browser address.
  std::uint16_t port = 0;
  std::string password;
};

// Reads at most six lines and stops early if the output ends, so callers check lines.size() before
// trusting port or password.
Banner read_banner(ConsoleProcess& host) {
  Banner banner;
  for (int i = 0; i < 6; ++i) {
    auto line = host.read_line();
    if (!line) break;
    banner.lines.push_back(*line);
  }
  const std::string browser = "Browser: http://127.0.0.1:";
  const std::string password = "Access password: ";
  // At least three lines are needed before lines[1] and lines[2] can be read.
  if (banner.lines.size() > 2) {
    const std::string& address = banner.lines[1];
    if (address.rfind(browser, 0) == 0) {
      banner.port = static_cast<std::uint16_t>(std::atoi(address.c_str() + browser.size()));
    }
    const std::string& secret = banner.lines[2];
    if (secret.rfind(password, 0) == 0) {
      // Drops the prefix and the last character, the newline, so "Access password: abcdef\n" gives
      // "abcdef".
      banner.password = secret.substr(password.size(), secret.size() - password.size() - 1);
    }
  }
  return banner;
}

// Sends the password as JSON with Host and Origin naming the same loopback address and port.
std::optional<HttpReply> login(std::uint16_t port, const std::string& password) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  HttpRequestPlan plan;
  plan.method = "POST";
  plan.target = "/api/login";
  plan.headers = {
      {"Host", host}, {"Origin", "http://" + host}, {"Content-Type", "application/json"}};
  plan.body = "{\"password\":\"" + password + "\"}";
  return http_request(port, plan);
}

// Help wins over everything else: the third case puts -h after an invalid port and width, and
// every case also sets an invalid FPS variable.
TEST(ConsoleHost, HelpPrintsOnlyTheUsageEvenBesideBadOptions) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {"--port", "bad", "--jpeg-width", "1", "-h"}};
  for (const auto& arguments : cases) {
    // finish() waits for the process and collects its exit code and both output streams.
    ConsoleProcess host(arguments, {{"VANTORINE_FPS", "x"}});
    auto outcome = host.finish();
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, kUsage);
    EXPECT_EQ(outcome.err, "");
  }
}

// Each case must exit with code 1, print nothing on standard output and write exactly one quoted
// error line on standard error.
TEST(ConsoleHost, SettingsErrorsAndRefusedStartsEndWithOneErrorLine) {
  struct Case {
    std::vector<std::string> arguments;
    Variables variables;
    std::string error;
  };
  // The case with width 639 and quality 1 expects only the width message, so the width check comes
  // before the quality check.
  const std::vector<Case> cases = {
      {{"--port", "65536"}, {}, "端口无效"},
      {{}, {{"VANTORINE_PORT", "-80"}}, "端口无效"},
      {{"--fps", "256"}, {}, "FPS 无效"},
      {{"--jpeg-width", "wide"}, {}, "JPEG 宽度无效"},
      {{"--jpeg-width", "639", "--jpeg-quality", "1"}, {}, "JPEG 宽度必须在 640 到 3840 之间"},
      {{"--jpeg-quality", "x"}, {}, "JPEG 质量无效"},
      {{}, {{"VANTORINE_JPEG_QUALITY", "96"}}, "JPEG 质量必须在 30 到 95 之间"},
      // Refused by the server start.
      {{"--port", "0"}, {{"VANTORINE_PASSWORD", ""}}, kPasswordRule},
      {{"--port", "0", "--password", "--lan"}, {}, kPasswordRule},
      // Bytes that no login could ever send, from the option and from the variable.
      {{"--port", "0", "--password",
        "pw\xff\xfe"
        "end"},
       {},
       kPasswordNotUtf8},
      {{"--port", "0"},
       {{"VANTORINE_PASSWORD",
         "pw\xff\xfe"
         "end"}},
       kPasswordNotUtf8},
      {{"--port", "0", "--password", "abcdef", "--fps", "0"}, {}, "画面速度需要在 1–60 FPS 之间"},
      {{"--port", "0", "--password", "abcdef", "--fps", "61"}, {}, "画面速度需要在 1–60 FPS 之间"},
  };
  // All hosts are started before any is awaited, so they run side by side; results are matched to
  // cases by index.
  std::vector<std::unique_ptr<ConsoleProcess>> hosts;
  for (const auto& c : cases)
    hosts.push_back(std::make_unique<ConsoleProcess>(c.arguments, c.variables));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto outcome = hosts[i]->finish();
    EXPECT_EQ(outcome.exit_code, 1) << cases[i].error;
    EXPECT_EQ(outcome.out, "") << cases[i].error;
    // The error text is wrapped in double quotes and followed by a single newline.
    EXPECT_EQ(outcome.err, "Error: \"" + cases[i].error + "\"\n");
  }
}

// Port 0 lets the host pick a free port, which the banner then reports.
TEST(ConsoleHost, BannerShowsTheBoundPortAndAGeneratedPasswordThatLogsIn) {
  ConsoleProcess host({"--port", "0", "--fps", "24", "--jpeg-width", "1280"}, {});
  Banner banner = read_banner(host);
  ASSERT_EQ(banner.lines.size(), 6u);
  EXPECT_EQ(banner.lines[0], "Corvane Windows host started.\n");
  ASSERT_NE(banner.port, 0);
  // With no password given, the host makes one of 24 lower-case hex characters.
  EXPECT_EQ(banner.password.size(), 24u);
  EXPECT_EQ(banner.password.find_first_not_of("0123456789abcdef"), std::string::npos)
      << banner.password;
  EXPECT_EQ(banner.lines[3], "LAN binding: loopback only\n");
  // The banner echoes the chosen FPS and JPEG width and the default quality.
  EXPECT_EQ(banner.lines[4],
            "Capture: WGC + CPU BGRA→NV12 (24 fps); JPEG fallback <=20 fps, 1280px, quality 75\n");
  EXPECT_EQ(banner.lines[5], "Press Ctrl+C to stop the process.\n");

  // A wrong password must be refused with 401 before the right one is accepted.
  auto refused = login(banner.port, "not-the-password");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  auto accepted = login(banner.port, banner.password);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);
  EXPECT_EQ(accepted->body, "{\"ok\":true}");
  EXPECT_EQ(accepted->header("set-cookie").rfind("vantorine_session=", 0), 0u);

  // Signalling only after the handlers are installed keeps the signal from meeting the default
  // action instead.
  ASSERT_TRUE(host.wait_control_handlers());
  ASSERT_TRUE(host.send_signal(SIGINT));
  // A clean stop exits with code 0 within one second.
  EXPECT_EQ(host.wait_exit(std::chrono::seconds(1)), 0);
}

TEST(ConsoleHost, LanBindsEveryAddressButTheBannerKeepsLoopback) {
  // The pipeline variable set here changes the capture line of the banner.
  ConsoleProcess lan({"--lan", "--port", "0", "--password", "abcdef"},
                     {{"CORVANE_GPU_PIPELINE", "gpu-nv12"}});
  // Here the LAN variable is "true", yet the banner and the binding below both stay on loopback.
  ConsoleProcess loopback({"--port", "0"},
                          {{"VANTORINE_PASSWORD", "abcdef"}, {"VANTORINE_LAN", "true"}});
  Banner lan_banner = read_banner(lan);
  Banner loopback_banner = read_banner(loopback);
  ASSERT_EQ(lan_banner.lines.size(), 6u);
  ASSERT_EQ(loopback_banner.lines.size(), 6u);
  // With LAN on, the banner still gives the loopback address.
  EXPECT_EQ(lan_banner.lines[1],
            "Browser: http://127.0.0.1:" + std::to_string(lan_banner.port) + "\n");
  EXPECT_EQ(lan_banner.lines[2], "Access password: abcdef\n");
  EXPECT_EQ(lan_banner.lines[3], "LAN binding: enabled\n");
  EXPECT_EQ(lan_banner.lines[4],
            "Capture: GPU-NV12 experimental v1 · WGC + GPU BGRA→NV12 · CPU readback (30 fps); "
            "JPEG fallback <=20 fps, 1920px, quality 75\n");
  EXPECT_EQ(loopback_banner.lines[3], "LAN binding: loopback only\n");

  // 127.0.0.2 reaches a socket bound to every address, not one bound to 127.0.0.1.
  EXPECT_TRUE(HttpClient(lan_banner.port, "127.0.0.2").connected());
  EXPECT_FALSE(HttpClient(loopback_banner.port, "127.0.0.2").connected());
  EXPECT_TRUE(HttpClient(loopback_banner.port, "127.0.0.1").connected());
}

// Each of four hosts gets a different signal, and each must exit with code 0 within one second and
// close its port.
TEST(ConsoleHost, EachConsoleSignalStopsTheServerAndExitsCleanlyWithinOneSecond) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  std::vector<std::unique_ptr<ConsoleProcess>> hosts;
  std::vector<Banner> banners;
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    hosts.push_back(std::make_unique<ConsoleProcess>(
        std::vector<std::string>{"--port", "0", "--password", "abcdef"}, Variables{}));
  }
  // Each banner is read before any signal is sent, so every port is known.
  for (auto& host : hosts) {
    banners.push_back(read_banner(*host));
    ASSERT_EQ(banners.back().lines.size(), 6u);
  }
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    ASSERT_TRUE(hosts[i]->wait_control_handlers());
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(hosts[i]->send_signal(signals[i]));
    auto outcome = hosts[i]->finish(std::chrono::seconds(1));
    EXPECT_EQ(outcome.exit_code, 0) << strsignal(signals[i]);
    // Counts the time from sending the signal to the end of finish.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    // A clean stop writes nothing that contains "Error" on standard error.
    EXPECT_EQ(outcome.err.find("Error"), std::string::npos) << outcome.err;
    // The server went with the process.
    EXPECT_FALSE(HttpClient(banners[i].port).connected()) << strsignal(signals[i]);
  }
}

}  // namespace
}  // namespace vantorine::testing
