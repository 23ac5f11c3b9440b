// Closing and quitting the shipped corvane-gui, seen from outside: a close request takes effect
// at once whenever it comes (without a confirmed tray it quits, with one it hides), and quitting
// waits neither for the capture warm-up nor for an update check that the server never answers.
// The program is an AddressSanitizer build that returns from main normally, so a thread left
// running into the process's end shows as a failed exit.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "corvane_gui_fixture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::CorvaneGuiTest;
using testing::wait_port;

constexpr int kCloseTries = 20;

// Close requests at random moments from 0 to 3 s after the window maps (the start-up's update
// check, first frames and status polls all fall in there).
class CloseRequestTest : public CorvaneGuiTest {
 protected:
  std::vector<std::chrono::milliseconds> close_moments() {
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> moment(0, 3000);
    std::vector<std::chrono::milliseconds> moments;
    for (int n = 0; n < kCloseTries; ++n) moments.emplace_back(moment(random));
    return moments;
  }
};

TEST_F(CloseRequestTest, WithoutATrayEveryCloseQuitsWithinASecond) {
  serve_updates("0.1.3");
  for (const auto moment : close_moments()) {
    SCOPED_TRACE(std::to_string(moment.count()) + " ms after the window mapped");
    ASSERT_TRUE(start());
    std::this_thread::sleep_for(moment);
    testing::request_close(display_, *window_);
    const auto code = wait_exit(1s);
    ASSERT_TRUE(code.has_value()) << "still running a second after the close request";
    EXPECT_EQ(*code, 0);
    program_.reset();
    window_.reset();
  }
}

TEST_F(CloseRequestTest, WithATrayEveryCloseHidesWithinASecond) {
  serve_updates("0.1.3");
  watcher_ = testing::FakeStatusNotifierWatcher::start(bus_->address());
  ASSERT_TRUE(watcher_);
  std::size_t registrations = 0;
  for (const auto moment : close_moments()) {
    SCOPED_TRACE(std::to_string(moment.count()) + " ms after the window mapped");
    ASSERT_TRUE(start());
    ASSERT_EQ(watcher_->wait_for_registrations(++registrations, 10s).size(), registrations);
    std::this_thread::sleep_for(moment);
    testing::request_close(display_, *window_);
    EXPECT_TRUE(wait_mapped(false)) << "the window did not hide";
    // Hidden for good: nothing brings it back by itself, and the program runs on.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(testing::window_mapped(display_, *window_));
    EXPECT_FALSE(wait_exit(0ms).has_value());
    tray_click("退出");
    const auto code = wait_exit(5s);
    ASSERT_TRUE(code.has_value()) << "the tray's quit did not end the program";
    EXPECT_EQ(*code, 0);
    program_.reset();
    window_.reset();
  }
}

// A share started at launch quits at once while its capture warm-up is still running.
TEST_F(CorvaneGuiTest, QuittingDuringTheCaptureWarmupEndsAtOnce) {
  serve_updates("0.1.3");
  ASSERT_TRUE(start({"--autostart", "--password", "hunter22"}));
  ASSERT_TRUE(wait_port(8787, true));
  testing::request_close(display_, *window_);
  const auto code = wait_exit(1s);
  ASSERT_TRUE(code.has_value()) << "still running a second after the close request";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(wait_port(8787, false, 0ms));
}

// The system's requests to end are the tray's Quit, also for a program that was handed these
// signals ignored (a script's background job, nohup): it stops sharing, releases the port, keeps
// the preferences that resume the share at the next start, and exits with code 0.
TEST_F(CorvaneGuiTest, TerminateInterruptAndHangUpQuitLikeTheTray) {
  serve_updates("0.1.3");
  launcher_options_ = {"--ignore-signal=INT", "--ignore-signal=TERM", "--ignore-signal=HUP"};
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_TRUE(start({"--autostart", "--password", "hunter22"}));
    ASSERT_TRUE(wait_port(8787, true));
    ASSERT_TRUE(wait_for_text("share-button", "停止共享"));
    ASSERT_TRUE(program_->send_signal(signal));
    const auto code = wait_exit(5s);
    ASSERT_TRUE(code.has_value()) << "still running 5 s after the signal";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(wait_port(8787, false, 0ms)) << "the port is released at exit";
    const auto saved = nlohmann::json::parse(testing::read_file(settings_file()), nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["resumeSharing"], true) << "the quit keeps the preferences";
    program_.reset();
    window_.reset();
  }
}

// The update host accepts the check's request and never answers: quitting does not wait for it.
TEST_F(CorvaneGuiTest, QuittingDuringAnUpdateCheckThatNeverEndsEndsAtOnce) {
  serve_silent_updates();
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for_text("update-checking", "正在检查新版本…")) << frame_texts();
  std::this_thread::sleep_for(1500ms);  // the request is on the wire, the answer never comes
  ASSERT_TRUE(wait_for_text("update-checking", "正在检查新版本…")) << frame_texts();
  testing::request_close(display_, *window_);
  const auto code = wait_exit(1s);
  ASSERT_TRUE(code.has_value()) << "still running a second after the close request";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace corvane
