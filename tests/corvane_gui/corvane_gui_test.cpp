// The shipped corvane-gui with its real services (the sharing controller, the tunnel agent's
// launch, the saved preferences, the online updater, the status-notifier tray), seen from
// outside: its window's UI trace, XTest clicks, the tray over a private session bus, its port,
// its X clipboard, its settings file and its update folder. With CORVANE_GUI_SCREENSHOTS naming
// a folder, the screenshots of the states are kept there as PPM files for a person to look at.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

// The window's own header before Xlib (in the fixture), whose macros (Status) clash with it.
#include "cards/update_card.h"

#include "corvane_gui_fixture.h"
#include "support/http_client.h"
#include "support/test_paths.h"
#include "support/ws_session_steps.h"
#include "support/ws_test_client.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::CorvaneGuiTest;
using testing::read_file;
using testing::wait_port;

// The sharing server's port in every test here. wait_port, port_listens and http_request all probe
// it on the loopback, the port-in-use test binds the same number, and the agent report must show
// it as LOCAL_PORT.
constexpr std::uint16_t kPort = 8787;
// Written out by hand rather than built from kPort, so it must change whenever kPort changes.
const std::string kLocalAddress = "http://127.0.0.1:8787";

// parse with allow_exceptions false returns a discarded value instead of throwing. A half-written
// or foreign settings file therefore reads as absent, the same as a missing one, and the caller's
// ASSERT reports it rather than an uncaught exception.
std::optional<json> read_json(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  auto parsed = json::parse(read_file(path), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// rfind from position 0 can only match at index 0, so this is a prefix test. An empty prefix
// always matches.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST_F(CorvaneGuiTest, TheTrayStartsSharingCopiesTheAddressHidesTheWindowAndQuits) {
  serve_updates("0.1.3");
  // The watcher is started on the private bus before the program, so the program finds a
  // status-notifier host at start-up and registers one item. Without it the program runs trayless,
  // and closing would quit instead of hiding.
  watcher_ = testing::FakeStatusNotifierWatcher::start(bus_->address());
  ASSERT_TRUE(watcher_);
  ASSERT_TRUE(start({"--password", "hunter22"}));
  ASSERT_EQ(watcher_->wait_for_registrations(1, 10s).size(), 1U);
  EXPECT_TRUE(wait_for_text("update-up-to-date", "当前已是最新版本 (0.1.3)"));

  tray_click("开始 / 停止共享");
  ASSERT_TRUE(wait_port(kPort, true)) << "the tray's toggle did not start the server";
  EXPECT_TRUE(wait_for_text("address-local", kLocalAddress));

  tray_click("复制本机地址");
  EXPECT_EQ(wait_for_clipboard(kLocalAddress), kLocalAddress);

  // Closing with a tray hides the window; the share goes on serving.
  testing::request_close(display_, *window_);
  ASSERT_TRUE(wait_mapped(false)) << "the window did not hide";
  // The pause gives any quit that might follow the hide time to happen. wait_exit(0ms) then only
  // checks, without waiting, that the program is still alive.
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(wait_exit(0ms).has_value());
  // A default request plan: any 200 answer shows the hidden program still serves on the port.
  vantorine::testing::HttpRequestPlan page;
  const auto reply = vantorine::testing::http_request(kPort, page);
  ASSERT_TRUE(reply.has_value()) << "the hidden program no longer serves";
  EXPECT_EQ(reply->status, 200);

  const auto saved = read_json(settings_file());
  ASSERT_TRUE(saved.has_value()) << "a start saves the preferences";
  ASSERT_TRUE(saved->contains("resumeSharing"));
  // Copied before quitting, so the comparison after the exit shows that quit left resumeSharing as
  // the start wrote it, whatever that value is.
  const json resume = (*saved)["resumeSharing"];

  tray_click("退出");
  const auto code = wait_exit(5s);
  ASSERT_TRUE(code.has_value()) << "still running 5 s after quit";
  EXPECT_EQ(*code, 0);
  // A 0ms limit makes wait_port a single check: the port must already refuse connections once the
  // exit code has been collected.
  EXPECT_TRUE(wait_port(kPort, false, 0ms)) << "the port is released at exit";
  const auto after = read_json(settings_file());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)["resumeSharing"], resume) << "quit keeps the preferences";
}

// No watcher is started here, so there is no tray host and closing the window takes the quit path.
TEST_F(CorvaneGuiTest, WithoutATrayClosingWhileSharingQuitsAndKeepsThePreferences) {
  serve_updates("0.1.3");
  ASSERT_TRUE(start({"--password", "hunter22"}));
  const auto start_button = wait_for_text("share-button", "开始共享");
  ASSERT_TRUE(start_button.has_value());
  click(*start_button);
  ASSERT_TRUE(wait_port(kPort, true));
  ASSERT_TRUE(wait_for_text("share-button", "停止共享"));
  const auto saved = read_json(settings_file());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["resumeSharing"], true);

  testing::request_close(display_, *window_);
  const auto code = wait_exit(5s);
  ASSERT_TRUE(code.has_value()) << "with no tray, closing quits";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(wait_port(kPort, false, 0ms));
  // Closing is not taken as the user's stop: resumeSharing stays true after the exit, so the next
  // start resumes.
  EXPECT_EQ((*read_json(settings_file()))["resumeSharing"], true);
}

TEST_F(CorvaneGuiTest, TheBigButtonStartsAndStopsSharing) {
  serve_updates("0.1.3");
  // An agent that runs but has not registered the device yet.
  ASSERT_TRUE(start({"--password", "hunter22"}, {{"CORVANE_AGENT_PATH", fake_agent()}}));
  const auto start_button = wait_for_text("share-button", "开始共享");
  ASSERT_TRUE(start_button.has_value());
  EXPECT_TRUE(wait_for_text("update-up-to-date", "当前已是最新版本 (0.1.3)"));
  shoot("idle");
  click(*start_button);
  const auto stop_button = wait_for_text("share-button", "停止共享");
  ASSERT_TRUE(stop_button.has_value());
  EXPECT_TRUE(wait_port(kPort, true));
  EXPECT_TRUE(wait_for_text("address-local", kLocalAddress));
  // The share runs locally; the Internet address waits for the device code.
  EXPECT_TRUE(wait_for_text("status-pill", "本机服务运行中 · 远程未就绪"));
  shoot("running-p2p-pending");

  click(*stop_button);
  EXPECT_TRUE(wait_for_text("share-button", "开始共享"));
  EXPECT_TRUE(wait_for_text("notice", "共享已停止"));
  EXPECT_TRUE(wait_for_text("status-pill", "共享未启动"));
  EXPECT_TRUE(wait_port(kPort, false));
  // The local address item must leave the frame once the server has stopped, not merely change its
  // text.
  EXPECT_TRUE(wait_for_absence("address-local"));
}

// The user's stop wins at the next start, also when the settings folder cannot take the stop's
// file: full (a small file system of its own with no room left) or read-only.
TEST_F(CorvaneGuiTest, AStopThatCannotBeSavedIsNotResumedAtTheNextStart) {
  serve_updates("0.1.3");
  const fs::path folder = settings_file().parent_path();
  // Each case spoils the settings folder in its own way after the start has saved resumeSharing
  // true and before the stop is clicked. error_shown marks the one case where the window must
  // report the failed save and the file's content is not checked afterwards.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    bool error_shown;  // the stop's file could not be written by any means
  };
  const Case cases[] = {
      {"full folder",
       [&] {
         std::ofstream filler(folder / "filler", std::ios::binary);
         const std::string block(4096, 'x');
         // Up to 64 blocks of 4 KiB (256 KiB) go into a 64 KiB tmpfs, so a write must fail before
         // the loop ends. The stream then tests false, which proves the folder has no room left.
         for (int n = 0; n < 64 && filler; ++n) filler.write(block.data(), block.size()).flush();
         ASSERT_FALSE(filler) << "the folder is full";
       },
       false},
      {"a folder that keeps its file (the file is a mount point: neither replaced nor removed)",
       [&] {
         const std::string file = settings_file().string();
         // Bind-mounting settings.json onto itself makes the path a mount point. A rename over it
         // or an unlink fails with EBUSY, while writing into the file in place still works. That
         // is why this case expects the stop to be saved after all.
         ASSERT_EQ(::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr), 0)
             << std::strerror(errno);
       },
       false},
      {"read-only folder",
       [&] {
         // Remounting the tmpfs read-only leaves no way to write the file. This is the only case
         // with error_shown true.
         ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
             << std::strerror(errno);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // mount needs an existing directory as its target, and the tmpfs hides whatever the folder
    // held before.
    fs::create_directories(folder);
    // A fresh 64 KiB tmpfs per case gives each pass an empty settings folder, and the small size
    // the full case fills. mount and umount2 here need CAP_SYS_ADMIN in the namespace the test
    // runs in.
    ASSERT_EQ(::mount("corvane-settings", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0)
        << std::strerror(errno);
    // The destructor runs at the end of each pass, also when an ASSERT returns early. The
    // settings.json bind mount is detached first because it sits inside the tmpfs; where none was
    // made, that call changes nothing. MNT_DETACH lets both go even while files in them are still
    // open.
    struct Unmount {
      const fs::path& folder;
      ~Unmount() {
        ::umount2((folder / "settings.json").c_str(), MNT_DETACH);
        ::umount2(folder.c_str(), MNT_DETACH);
      }
    } unmount{folder};

    // --autostart starts sharing without a click. The start writes resumeSharing true into the new
    // tmpfs, which the next assert requires before anything is spoiled.
    ASSERT_TRUE(start({"--autostart", "--password", "hunter22"}));
    ASSERT_TRUE(wait_port(kPort, true));
    const auto stop_button = wait_for_text("share-button", "停止共享");
    ASSERT_TRUE(stop_button.has_value());
    // value_or(json()) turns a missing file into null, and operator[] on a non-const null json
    // makes it an object and yields null. A missing file therefore fails the comparison instead of
    // throwing.
    ASSERT_EQ(read_json(settings_file()).value_or(json())["resumeSharing"], true);
    c.spoil();
    click(*stop_button);
    EXPECT_TRUE(wait_for_text("share-button", "开始共享"));
    EXPECT_TRUE(wait_port(kPort, false));
    if (c.error_shown) {
      EXPECT_TRUE(wait_for_text("error", "无法保存用户设置")) << frame_texts();
    }
    const auto after_stop = read_json(settings_file());
    if (!c.error_shown) {
      ASSERT_TRUE(after_stop.has_value()) << "the stop is saved after all";
      EXPECT_EQ((*after_stop)["resumeSharing"], false);
      // The rewrite that stores the stop must carry the fps the start saved along with the other
      // preferences.
      EXPECT_EQ((*after_stop)["fps"], 30) << "the other preferences are kept";
    }
    testing::request_close(display_, *window_);
    ASSERT_EQ(wait_exit(5s), 0);

    // No --autostart this time, so only a saved resumeSharing could start the share. The
    // one-second pause then gives such a resume time to bind the port.
    ASSERT_TRUE(start({"--password", "hunter22"}));
    EXPECT_TRUE(wait_for_text("share-button", "开始共享")) << frame_texts();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(testing::port_listens(kPort)) << "the stopped share resumed";
    testing::request_close(display_, *window_);
    ASSERT_EQ(wait_exit(5s), 0);
    // Reset before the next pass, so that start launches a new process and looks for a new window.
    // The Unmount destructor runs right after.
    program_.reset();
    window_.reset();
  }
}

TEST_F(CorvaneGuiTest, APortInUseRefusesTheStartWithoutAgentOrSavedPreferences) {
  serve_updates("0.1.3");
  // The test binds and listens on kPort before the program starts, so the program's own listen
  // must fail. SOCK_CLOEXEC keeps this socket out of the started program.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  // The zeroed address is INADDR_ANY, so the port is taken on all local addresses, the loopback
  // included.
  ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 4), 0);
  const fs::path agent_report = folder_ / "record" / "agent-report.json";
  ASSERT_TRUE(start({"--password", "hunter22"}, {{"CORVANE_AGENT_PATH", fake_agent()},
                                                 {"FAKE_AGENT_REPORT", agent_report.string()}}));
  const auto start_button = wait_for_text("share-button", "开始共享");
  ASSERT_TRUE(start_button.has_value());
  click(*start_button);
  // Only the prefix is matched: what follows the full-width colon is the system's error text,
  // which varies.
  const std::string prefix = "启动失败: 无法监听端口 " + std::to_string(kPort) + "：";
  const auto notice =
      wait_for("notice", [&](const std::string& text) { return starts_with(text, prefix); });
  EXPECT_TRUE(notice.has_value()) << "no refusal starting with " << prefix;
  EXPECT_TRUE(wait_for_text("share-button", "开始共享"));
  // The pause gives a wrongly started agent time to write its report file before its absence is
  // checked.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(agent_report)) << "no agent is started";
  EXPECT_FALSE(fs::exists(settings_file())) << "no preferences are saved";
  ::close(taken);
}

TEST_F(CorvaneGuiTest, TheTunnelAgentsDeviceCodeGivesTheInternetAddressAndItsCopy) {
  serve_updates("0.1.3");
  // The fake agent prints this line on stdout (FAKE_AGENT_LINES as a JSON array of {stream,
  // text}). The program takes the device code and the online state from it.
  const std::string status_line =
      R"(CORVANE_STATUS {"online":true,"device":"482913","message":"已连接"})";
  ASSERT_TRUE(start({"--password", "hunter22"},
                    {{"CORVANE_AGENT_PATH", fake_agent()},
                     {"CORVANE_RELAY_URL", "https://relay.example/p2p"},
                     {"FAKE_AGENT_LINES",
                      json::array({{{"stream", "out"}, {"text", status_line + "\n"}}}).dump()},
                     {"FAKE_AGENT_REPORT", (folder_ / "record" / "agent-report.json").string()}}));
  const auto start_button = wait_for_text("share-button", "开始共享");
  ASSERT_TRUE(start_button.has_value());
  click(*start_button);
  EXPECT_TRUE(wait_for_text("device-code-confirmed", "已确认设备码")) << frame_texts();
  EXPECT_TRUE(wait_for_text("device-code", "482913"));
  const std::string internet = "https://relay.example/p2p/482913";
  EXPECT_TRUE(wait_for_text("address-p2p", internet));
  const auto copy = wait_for_text("address-p2p-copy", "复制");
  ASSERT_TRUE(copy.has_value());
  click(*copy);
  EXPECT_TRUE(wait_for_text("notice", "已复制: " + internet));
  EXPECT_EQ(wait_for_clipboard(internet), internet);
  const auto report = read_json(folder_ / "record" / "agent-report.json");
  ASSERT_TRUE(report.has_value()) << "the agent was started";
  // The agent's report records the environment it was given. It must carry the share's port as
  // LOCAL_PORT, as a decimal string.
  EXPECT_EQ((*report)["environment"]["LOCAL_PORT"], std::to_string(kPort));
}

// Running, as opposed to gone or a zombie (which runs nothing and holds no password).
bool process_running(long pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // /proc/<pid>/stat reads "pid (comm) state …", and comm may itself hold ')' or spaces, so the
  // last ')' is found and the state letter is two characters after it. For example, in "1234
  // (node) S 1" the ')' is at index 10 and the state 'S' at index 12. Z (zombie) and X (dead)
  // count as not running, as does a read too short to hold the letter.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// Polls every 10 ms until the process no longer runs or the limit passes. A pid that is already
// gone gives true at once.
bool gone_within(long pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (process_running(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The agent's child daemonises (a new session, orphaned at once) and keeps the agent's
// environment, the access password among it: it ends with the share, whether the owner stops
// sharing or the program is killed.
TEST_F(CorvaneGuiTest, AnAgentsDaemonisedDescendantEndsWithTheShareAndWithTheProgram) {
  serve_updates("0.1.3");
  const fs::path report = folder_ / "record" / "agent-report.json";
  ASSERT_TRUE(start({"--password", "hunter22"}, {{"CORVANE_AGENT_PATH", fake_agent()},
                                                 {"FAKE_AGENT_CHILD", "detached"},
                                                 {"FAKE_AGENT_REPORT", report.string()}}));
  // One start cycle. It clicks the start button, then polls the agent's report up to 400 times at
  // 50 ms (20 s) for the daemon's pid. It checks that the daemon's environment holds the password,
  // and removes the report so that the next start's report cannot be mistaken for this one's.
  const auto daemon_of_a_start = [&]() -> std::optional<long> {
    const auto start_button = wait_for_text("share-button", "开始共享");
    if (!start_button) return std::nullopt;
    click(*start_button);
    std::optional<json> seen;
    // The assignment inside the condition keeps the last read, so `seen` holds the report as soon
    // as it parses.
    for (int i = 0; i < 400 && !(seen = read_json(report)); ++i) std::this_thread::sleep_for(50ms);
    if (!seen || !(*seen)["detachedPid"].is_number()) return std::nullopt;
    const long pid = (*seen)["detachedPid"];
    const std::string environment = read_file("/proc/" + std::to_string(pid) + "/environ");
    // environ is NUL-separated, so the appended '\0' makes the match cover the whole value:
    // "ACCESS_PASSWORD=hunter220" would not match.
    EXPECT_NE(environment.find(std::string("ACCESS_PASSWORD=hunter22") + '\0'), std::string::npos);
    fs::remove(report);
    return pid;
  };

  const std::optional<long> first = daemon_of_a_start();
  ASSERT_TRUE(first.has_value()) << frame_texts();
  ASSERT_TRUE(process_running(*first));
  const auto stop_button = wait_for_text("share-button", "停止共享");
  ASSERT_TRUE(stop_button.has_value());
  click(*stop_button);
  EXPECT_TRUE(gone_within(*first, 1s)) << "still running 1 s after the stop";
  // A daemon still alive is killed so it does not outlive the test; the expectation above has
  // already recorded the failure.
  if (process_running(*first)) ::kill(static_cast<pid_t>(*first), SIGKILL);

  const std::optional<long> second = daemon_of_a_start();
  ASSERT_TRUE(second.has_value()) << frame_texts();
  ASSERT_TRUE(process_running(*second));
  // With SIGKILL nothing in the program can act after the signal, so the daemon has to end without
  // any help from the program's own exit path.
  ASSERT_TRUE(program_->send_signal(SIGKILL));
  EXPECT_TRUE(gone_within(*second, 1s)) << "still running 1 s after the program was killed";
  if (process_running(*second)) ::kill(static_cast<pid_t>(*second), SIGKILL);
}

TEST_F(CorvaneGuiTest, ABrowserTakingControlShowsInTheWindow) {
  serve_updates("0.1.3");
  ASSERT_TRUE(start({"--password", "hunter22"}, {{"CORVANE_AGENT_PATH", fake_agent()}}));
  const auto start_button = wait_for_text("share-button", "开始共享");
  ASSERT_TRUE(start_button.has_value());
  click(*start_button);
  ASSERT_TRUE(wait_port(kPort, true));

  const std::string origin = kLocalAddress;
  vantorine::testing::HttpRequestPlan login;
  login.method = "POST";
  login.target = "/api/login";
  // Each request carries the local address as Origin, as a page served from that address would.
  login.headers = {{"Origin", origin}, {"Content-Type", "application/json"}};
  login.body = R"({"password":"hunter22"})";
  const auto reply = vantorine::testing::http_request(kPort, login);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->status, 200) << reply->body;
  // The cookie sent on the upgrade is Set-Cookie's first part, up to the first ';', without its
  // attributes. If there is no ';', find gives npos and the whole value is kept.
  const std::string cookie = reply->header("set-cookie");
  vantorine::testing::WsTestClient browser(kPort);
  const auto upgrade =
      browser.connect({{"Origin", origin}, {"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_EQ(upgrade.status, 101) << upgrade.body;
  ASSERT_TRUE(browser.read_text(30s).text());  // hello
  EXPECT_EQ(vantorine::testing::round_trip(browser, R"({"type":"stream","format":"jpeg"})").data,
            R"({"format":"jpeg","type":"stream"})");
  ASSERT_FALSE(vantorine::testing::first_picture(browser).empty());
  // Control is asked for with requestId 1. The reply must carry "enabled":true before the window
  // is expected to show the remote-control state.
  const auto granted =
      vantorine::testing::round_trip(browser, R"({"type":"control","enabled":true,"requestId":1})");
  EXPECT_NE(granted.data.find(R"("enabled":true)"), std::string::npos) << granted.data;
  EXPECT_TRUE(wait_for_text("status-pill", "正在被远程控制")) << frame_texts();
  shoot("running-control");
}

TEST_F(CorvaneGuiTest, TheUpdateCardShowsTheCheckAgainstTheUpdateHost) {
  struct Case {
    const char* name;
    std::string version;  // empty: the host answers 404
    const char* id;
    std::function<bool(const std::string&)> match;
  };
  // The manifest gives the fake installer's size in bytes.
  const std::string installer_size =
      format_byte_size(fs::file_size(vantorine::testing::bin_path("fake-update-installer")));
  const Case cases[] = {
      {"up-to-date", "0.1.3", "update-up-to-date",
       [](const std::string& text) { return text == "当前已是最新版本 (0.1.3)"; }},
      {"available", "0.1.4", "update-size",
       [&](const std::string& text) { return text == "安装包大小: " + installer_size; }},
      {"failed", "", "update-failed",
       [](const std::string& text) { return starts_with(text, "更新失败: "); }},
  };
  // Each case starts a fresh program against a host set up for it. "0.1.3" is the version the
  // up-to-date text names, "0.1.4" is newer, and an empty version makes every request answer 404.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_updates(c.version);
    ASSERT_TRUE(start());
    const auto line = wait_for(c.id, c.match, 30s);
    ASSERT_TRUE(line.has_value()) << c.id << "\n" << frame_texts();
    if (c.version == "0.1.4") {
      // Without a "displayVersion" the display text is "v" and the version.
      EXPECT_TRUE(wait_for_text("update-version", "发现新版本 v0.1.4")) << frame_texts();
      EXPECT_TRUE(wait_for_text("install-update", "一键下载并升级"));
      shoot("update-available");
    }
    if (c.version.empty()) {
      // For the 404 host, the failure text must carry the status code somewhere after its prefix.
      EXPECT_NE((*line)["text"].get<std::string>().find("404"), std::string::npos)
          << (*line)["text"];
      shoot("update-failed");
    }
    // No tray runs in these cases, so the close quits with code 0. The resets let the next case
    // start a new program and find its window.
    testing::request_close(display_, *window_);
    EXPECT_EQ(wait_exit(10s), std::optional<int>(0));
    program_.reset();
    window_.reset();
  }
}

// The release folder the update runs against: the real program as "Corvane" beside the agent's
// runtime and launcher, as the installer lays it out.
class CorvaneGuiUpdateTest : public CorvaneGuiTest {
 protected:
  void SetUp() override {
    CorvaneGuiTest::SetUp();
    // When the base SetUp skips the test, the release folder is not laid out.
    if (IsSkipped()) return;
    release_ = folder_ / "release";
    fs::create_directories(release_ / "runtime");
    fs::create_directories(release_ / "host-agent");
    fs::copy_file(vantorine::testing::bin_path("corvane-gui"), release_ / "Corvane");
    // The runtime and launcher files only need to exist, in the layout the installer gives, beside
    // the copied program.
    testing::write_file(release_ / "runtime" / "node", "node");
    testing::write_file(release_ / "host-agent" / "launch.js", "launch");
    // The update writes last-result.json into this folder, in the same local-app-data tree as
    // settings_file().
    updates_ = folder_ / "local-app-data" / "Corvane" / "updates";
  }
  void TearDown() override {
    // The restarted program is no child of this test: end it by its pid.
    for (const int pid : testing::processes_running(release_ / "Corvane")) ::kill(pid, SIGKILL);
    CorvaneGuiTest::TearDown();
  }

  // Installs through the window: the program shares, installs and quits for the update script.
  void install(const std::map<std::string, std::string>& extra) {
    serve_updates("0.1.4");
    ASSERT_TRUE(start({"--password", "hunter22"}, extra, (release_ / "Corvane").string()));
    const auto start_button = wait_for_text("share-button", "开始共享");
    ASSERT_TRUE(start_button.has_value());
    // The share is started before installing, so the restarted program has a share to resume.
    click(*start_button);
    ASSERT_TRUE(wait_port(kPort, true));
    const auto install = wait_for_text("install-update", "一键下载并升级", 30s);
    ASSERT_TRUE(install.has_value());
    click(*install);
    const auto code = wait_exit(60s);
    ASSERT_TRUE(code.has_value()) << "the program did not quit for the update\n" << frame_texts();
    EXPECT_EQ(*code, 0);
    // The pid is kept before the reset, so restarted_pid can skip the old process if it is still
    // listed.
    old_pid_ = program_->pid();
    program_.reset();
    window_.reset();
    // Removing the trace file makes later frames come from the restarted program only.
    fs::remove(trace_path());
  }

  bool wait_result() {
    // Polls up to 600 × 50 ms (30 s) for the result file the update script writes.
    for (int n = 0; n < 600; ++n) {
      if (fs::exists(updates_ / "last-result.json")) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The program the update script started again, once its window is up.
  std::optional<int> restarted_pid() {
    // Polls up to 400 × 50 ms (20 s) for a Corvane process other than the old pid that has a
    // window. window_ is set to that window, so clicks, waits and shots act on it.
    for (int n = 0; n < 400; ++n) {
      for (const int pid : testing::processes_running(release_ / "Corvane")) {
        if (pid == old_pid_) continue;
        if (const auto window = testing::find_window(display_, pid, "Corvane")) {
          window_ = window;
          return pid;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  fs::path release_;
  fs::path updates_;
  int old_pid_ = 0;
};

TEST_F(CorvaneGuiUpdateTest, ADownloadShowsItsProgress) {
  serve_updates("0.1.4", /*stall_installer=*/true);
  ASSERT_TRUE(start({}, {}, (release_ / "Corvane").string()));
  const auto install = wait_for_text("install-update", "一键下载并升级", 30s);
  ASSERT_TRUE(install.has_value());
  click(*install);
  EXPECT_TRUE(wait_for("update-downloading", [](const std::string& text) {
    return starts_with(text, "正在下载 v0.1.4");
  })) << frame_texts();
  // The host sends a quarter, a second quarter 400 ms later, then nothing: the bar shows the
  // bytes of the first part against the release's size.
  EXPECT_TRUE(wait_for("update-progress", [](const std::string& text) {
    // Some bytes must have arrived, so the text must not start with "0 B / ", and it must still
    // show " / " between the received bytes and the total.
    return !starts_with(text, "0 B / ") && text.find(" / ") != std::string::npos;
  })) << frame_texts();
  shoot("update-downloading");

  // A download that hangs does not hold the program: closing (no tray) quits at once.
  testing::request_close(display_, *window_);
  // No tray runs here, so the close must quit even while the download is stalled.
  const auto code = wait_exit(5s);
  ASSERT_TRUE(code.has_value()) << "a hanging download kept the program from quitting";
  EXPECT_EQ(*code, 0);
}

TEST_F(CorvaneGuiUpdateTest, AnInstalledUpdateRestartsTheProgramWhichSharesAgain) {
  install({{"CORVANE_TEST_INSTALLER_KEEPS_PROGRAM", "1"}});
  // A failed ASSERT inside install returns only from install, so the test stops here itself.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_result());
  const auto result = read_json(updates_ / "last-result.json");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["success"], true) << result->dump();
  const auto pid = restarted_pid();
  ASSERT_TRUE(pid.has_value()) << "the update script did not start the program again";
  // It resumes the share it quit with: the port is bound and the instance lock held.
  EXPECT_TRUE(wait_port(kPort, true, 20s));
  EXPECT_TRUE(testing::lock_held(lock_file()));
  EXPECT_TRUE(wait_for_text("share-button", "停止共享"));
  EXPECT_TRUE(wait_for_absence("update-last-error"))
      << "a successful installation leaves no notice";
}

TEST_F(CorvaneGuiUpdateTest, AFailingInstallerBringsTheOldProgramBackWithTheNotice) {
  install({{"CORVANE_TEST_INSTALLER_EXIT", "3"}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_result());
  const auto result = read_json(updates_ / "last-result.json");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["success"], false);
  EXPECT_EQ((*result)["message"], "Installer exited with code 3");
  // The log file's path comes from the result, and the notice must name it.
  const std::string log_file = (*result)["logFile"];
  const auto pid = restarted_pid();
  ASSERT_TRUE(pid.has_value()) << "the old program was not started again";
  const std::string notice = "上次安装未完成: Installer exited with code 3。安装日志: " + log_file;
  bool shown = false;
  // Polls up to 300 × 50 ms (15 s) over every item of the latest frame. The notice only has to be
  // contained in some item's text, since its item id is not fixed here.
  for (int n = 0; n < 300 && !shown; ++n) {
    if (const auto frame = last_frame()) {
      for (const auto& item : (*frame)["items"]) {
        shown = shown || item["text"].get<std::string>().find(notice) != std::string::npos;
      }
    }
    if (!shown) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(shown) << "no item shows " << notice;
  shoot("update-failed-last-install");
  EXPECT_TRUE(wait_port(kPort, true, 20s)) << "the old program resumes its share";
}

}  // namespace
}  // namespace corvane
