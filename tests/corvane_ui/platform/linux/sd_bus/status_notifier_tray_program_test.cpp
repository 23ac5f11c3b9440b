// The desktop program's window with its own status-notifier tray, under Xvfb, on a private
// session bus where the test plays the panel: a fake watcher takes the registration and a bus
// client clicks the menu and the icon. The sharing controller is the probe's stand-in, which
// prints its calls and reports a local address once started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/fake_status_notifier_watcher.h"
#include "support/private_session_bus.h"
#include "support/program_under_xvfb.h"
#include "support/test_paths.h"
#include "support/tray_bus_client.h"
#include "support/x_window.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeStatusNotifierWatcher;
using testing::PrivateSessionBus;
using testing::TrayBusClient;
using vantorine::testing::ChildProcess;

constexpr const char* kMenuPath = "/MenuBar";

class StatusNotifierTrayProgramTest : public testing::ProgramUnderXvfbTest {
 protected:
  StatusNotifierTrayProgramTest() : ProgramUnderXvfbTest("corvane-tray-program") {}

  void SetUp() override {
    ProgramUnderXvfbTest::SetUp();
    if (IsSkipped()) return;
    bus_ = PrivateSessionBus::start(folder_ / "bus");
    if (!bus_) GTEST_SKIP() << "dbus-daemon could not be started";
    client_ = TrayBusClient::connect(bus_->address());
    ASSERT_TRUE(client_);
  }
  void TearDown() override {
    probe_.reset();
    watcher_.reset();
    client_.reset();
    bus_.reset();
    ProgramUnderXvfbTest::TearDown();
  }

  void start_probe() {
    auto arguments = program_environment_arguments();
    arguments.insert(arguments.end(), {"DBUS_SESSION_BUS_ADDRESS=" + bus_->address(),
                                       vantorine::testing::bin_path("corvane-window-probe"),
                                       "--status-notifier-tray"});
    probe_ = std::make_unique<ChildProcess>("/usr/bin/env", arguments);
    ASSERT_TRUE(probe_->started());
  }

  std::string item() const {
    return "org.kde.StatusNotifierItem-" + std::to_string(probe_->pid()) + "-1";
  }

  std::optional<Window> wait_for_window() {
    return ProgramUnderXvfbTest::wait_for_window(probe_->pid());
  }

  // Hides the window as a window manager's close does.
  void close_to_tray(Window window) {
    testing::request_close(display_, window);
    ASSERT_TRUE(wait_mapped(window, false)) << "the window did not hide";
  }

  // Clicks the menu entry with this label, as the panel does.
  void click(const std::string& label) {
    ASSERT_EQ(client_->click_menu_entry(item(), kMenuPath, label), "");
  }

  // Reads the probe's output until `wanted` comes; every line read is kept in `seen_`.
  bool output_line(const std::string& wanted, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = probe_->read_line(100ms);
      if (!line) continue;
      seen_.push_back(*line);
      if (*line == wanted) return true;
    }
    return false;
  }

  std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<TrayBusClient> client_;
  std::unique_ptr<FakeStatusNotifierWatcher> watcher_;
  std::unique_ptr<ChildProcess> probe_;
  std::vector<std::string> seen_;
};

TEST_F(StatusNotifierTrayProgramTest, TheTrayBringsTheHiddenWindowBackAndDrivesIt) {
  watcher_ = FakeStatusNotifierWatcher::start(bus_->address());
  ASSERT_TRUE(watcher_);
  start_probe();
  const auto window = wait_for_window();
  ASSERT_TRUE(window.has_value());
  const auto registrations = watcher_->wait_for_registrations(1, 10s);
  ASSERT_EQ(registrations.size(), 1U) << "the program's tray did not register";
  EXPECT_EQ(registrations[0].service, item());
  EXPECT_EQ(
      client_->text_property(item(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Title"),
      "Corvane");

  // While sharing is stopped there is no local address: copying leaves the clipboard alone.
  ASSERT_EQ(xvfb_->run("sh -c 'printf before | xclip -selection clipboard -loops 1'"), 0);
  close_to_tray(*window);
  click("复制本机地址");
  ASSERT_TRUE(wait_mapped(*window, true)) << "every tray command brings the window back";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(clipboard_text(), "before");

  // "Start / stop" from the hidden window starts sharing with a generated password.
  close_to_tray(*window);
  click("开始 / 停止共享");
  EXPECT_TRUE(output_line("start_sharing password=probe-password"));
  ASSERT_TRUE(wait_mapped(*window, true));

  // Now the local address goes to the X clipboard.
  click("复制本机地址");
  EXPECT_EQ(wait_for_clipboard("http://127.0.0.1:8787"), "http://127.0.0.1:8787");

  // A left click on the icon shows the hidden window; the share goes on.
  close_to_tray(*window);
  EXPECT_FALSE(probe_->wait_exit(300ms).has_value()) << "closing with a tray only hides";
  ASSERT_EQ(client_->item_call(item(), "Activate"), "");
  ASSERT_TRUE(wait_mapped(*window, true)) << "Activate did not show the window";

  // Quit: the teardown that keeps the preferences, once, the tray's thread ends with the
  // window, and the program exits normally.
  click("退出");
  const auto exit = probe_->wait_exit(5s);
  ASSERT_TRUE(exit.has_value()) << "still running 5 s after quit";
  EXPECT_EQ(*exit, 0);
  while (const auto line = probe_->read_line(1s)) seen_.push_back(*line);
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "stop_sharing_keep_preferences"), 1);
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "stop_sharing"), 0);
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "event loop ended"), 1);
  EXPECT_FALSE(client_->name_has_owner(item()));
}

TEST_F(StatusNotifierTrayProgramTest, WithoutAWatcherThereIsNoTrayAndClosingQuits) {
  start_probe();
  const auto window = wait_for_window();
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(client_->name_has_owner(item())) << "no item is left on the bus";
  testing::request_close(display_, *window);
  const auto exit = probe_->wait_exit(5s);
  ASSERT_TRUE(exit.has_value()) << "with no tray, closing quits";
  EXPECT_EQ(*exit, 0);
}

}  // namespace
}  // namespace corvane
