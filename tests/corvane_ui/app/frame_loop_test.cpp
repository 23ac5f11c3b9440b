// The window's frame loop with doubles: the tray channel's order, the status cadence on a fake
// clock, the updater's restart request, closing with and without a tray, and toggle_sharing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "app/frame_loop.h"
#include "platform/doubles/fake_clock.h"
#include "support/recording_ui.h"
#include "support/window_doubles.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using testing::RecordingClipboard;
using testing::RecordingCommands;
using testing::RecordingUi;
using testing::ScriptedSharing;
using testing::ScriptedTray;
using testing::ScriptedUpdates;

// Builds a MainWindow by hand instead of through create_app. The doubles are moved into the
// window, and the test keeps raw pointers to them for scripting. last_refresh starts at the
// clock's current time, so frames take no snapshot until the clock has moved 500 ms.
class FrameLoopTest : public ::testing::Test {
 protected:
  FrameLoopTest() {
    auto sharing_double = std::make_unique<ScriptedSharing>(log);
    sharing = sharing_double.get();
    auto updates_double = std::make_unique<ScriptedUpdates>();
    updates = updates_double.get();
    window.sharing = std::move(sharing_double);
    window.updater = std::move(updates_double);
    window.status = sharing->status;
    window.last_refresh = clock.now();
  }

  // Replaces any earlier tray in the window, so each looped case gets an empty channel. The
  // reference stays valid while the window holds that tray.
  ScriptedTray& add_tray() {
    auto tray_double = std::make_unique<ScriptedTray>();
    ScriptedTray& tray = *tray_double;
    window.tray = std::move(tray_double);
    return tray;
  }

  // Uses a fresh RecordingUi for each frame and discards what was drawn. The tests read only the
  // sharing log, commands.log, the clipboard and the window's fields.
  void frame() {
    RecordingUi ui;
    update_window(window, services, ui);
  }

  long count(const std::string& word) const { return std::count(log.begin(), log.end(), word); }
  long commands_count(const std::string& word) const {
    return std::count(commands.log.begin(), commands.log.end(), word);
  }

  std::vector<std::string> log;
  vantorine::platform::FakeClock clock;
  RecordingCommands commands;
  RecordingClipboard clipboard;
  // Members are initialised in declaration order, so services must stay below commands, clipboard
  // and clock, which it refers to.
  FrameServices services{commands, clipboard, clock};
  MainWindow window;
  ScriptedSharing* sharing = nullptr;
  ScriptedUpdates* updates = nullptr;
};

// --- Tray channel order -------------------------------------------------------------------------

TEST_F(FrameLoopTest, TrayCommandsOfOneFrameActOnTheLastUnlessQuitCameFirst) {
  struct Case {
    const char* name;
    std::vector<TrayCommand> sent;
    long starts;
    long quits;
    long shows;
  };
  // starts counts start and quits counts stop_keep in the sharing log; shows counts visible:1 in
  // the commands log. A Quit anywhere in the frame wins: toggle, quit, show gives one stop_keep
  // and no show. Otherwise only the last command acts, so show then toggle starts once and shows
  // nothing.
  const Case cases[] = {
      {"show then toggle: only toggle", {TrayCommand::Show, TrayCommand::Toggle}, 1, 0, 0},
      {"toggle, quit, show: quit",
       {TrayCommand::Toggle, TrayCommand::Quit, TrayCommand::Show},
       0,
       1,
       0},
      {"quit then toggle: quit", {TrayCommand::Quit, TrayCommand::Toggle}, 0, 1, 0},
      {"toggle then show: show", {TrayCommand::Toggle, TrayCommand::Show}, 0, 0, 1},
      {"nothing sent", {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    commands.log.clear();
    // A quit case leaves quitting set, and a start case leaves the double running, which would
    // turn the next case's toggle into a stop. So both status copies and the flag are reset.
    window.quitting = false;
    window.status = SharingStatus{};
    sharing->status = SharingStatus{};
    ScriptedTray& tray = add_tray();
    for (const auto command : c.sent) ASSERT_TRUE(tray.sender().send(command));
    frame();
    EXPECT_EQ(count("start"), c.starts);
    EXPECT_EQ(count("stop_keep"), c.quits);
    EXPECT_EQ(commands_count("visible:1"), c.shows);
    EXPECT_EQ(window.quitting, c.quits == 1);
    // Everything waiting was taken in the one frame.
    EXPECT_FALSE(tray.commands().try_receive().has_value());
  }
}

// The updater's restart request and a tray Quit each lead to quitting. Over two frames stop_keep
// runs once; the second frame, already quitting, only asks to close again.
TEST_F(FrameLoopTest, ARestartRequestAndATrayQuitInOneFrameStopSharingOnce) {
  ScriptedTray& tray = add_tray();
  updates->status.restart_requested = true;
  ASSERT_TRUE(tray.sender().send(TrayCommand::Quit));
  frame();
  frame();
  EXPECT_EQ(count("stop_keep"), 1);
  EXPECT_EQ(count("stop"), 0);  // the saved preferences stay as they are
  EXPECT_TRUE(window.quitting);
  // Every frame while quitting asks to close, until the loop ends.
  EXPECT_EQ(commands_count("close"), 2);
}

TEST_F(FrameLoopTest, TrayCopyAddrCopiesTheLocalAddressOnlyWhileThereIsOne) {
  ScriptedTray& tray = add_tray();
  ASSERT_TRUE(tray.sender().send(TrayCommand::CopyAddr));
  frame();
  EXPECT_TRUE(clipboard.texts.empty());
  EXPECT_EQ(window.notice, "");

  // The address is set on the window's snapshot rather than on the double. The clock never
  // advances in this test, so no frame's snapshot overwrites it.
  window.status.local_url = "http://127.0.0.1:8787";
  ASSERT_TRUE(tray.sender().send(TrayCommand::CopyAddr));
  frame();
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{"http://127.0.0.1:8787"});
  EXPECT_EQ(window.notice, "已复制: http://127.0.0.1:8787");

  clipboard.failure = "X11: no selection owner";
  ASSERT_TRUE(tray.sender().send(TrayCommand::CopyAddr));
  frame();
  EXPECT_EQ(window.notice, "复制失败: X11: no selection owner");
}

TEST_F(FrameLoopTest, TrayToggleWithAnEmptyPasswordGeneratesOneAndStartsWithIt) {
  ScriptedTray& tray = add_tray();
  ASSERT_TRUE(tray.sender().send(TrayCommand::Toggle));
  frame();
  ASSERT_EQ(sharing->starts.size(), 1U);
  EXPECT_EQ(sharing->starts[0].password, "generated-pw");
  // The generated password is written back into edited_options, so the window shows the password
  // that sharing started with.
  EXPECT_EQ(window.edited_options.password, "generated-pw");
  EXPECT_EQ(window.notice, "共享已开始");
  EXPECT_TRUE(window.status.running);
}

// --- Status cadence -----------------------------------------------------------------------------

TEST_F(FrameLoopTest, StatusIsTakenAtMostOncePer500MillisecondsOnTheClock) {
  // Frames 100 ms apart: a snapshot on every fifth frame.
  for (int n = 0; n < 10; ++n) {
    clock.advance(milliseconds(100));
    frame();
  }
  EXPECT_EQ(count("snapshot"), 2);
  // 499 ms after the last one: none; at 500 ms: one.
  log.clear();
  clock.advance(milliseconds(499));
  frame();
  EXPECT_EQ(count("snapshot"), 0);
  clock.advance(milliseconds(1));
  frame();
  EXPECT_EQ(count("snapshot"), 1);
  // After a long idle period a frame takes one at once.
  log.clear();
  // A three-hour gap still yields exactly one snapshot, not one for every missed 500 ms interval.
  clock.advance(std::chrono::hours(3));
  frame();
  EXPECT_EQ(count("snapshot"), 1);
}

TEST_F(FrameLoopTest, PeriodicFramesOnlyWhileSharingRunsOrTheUpdaterHasSomethingToShow) {
  frame();
  EXPECT_EQ(commands_count("repaint:500"), 0);

  sharing->status.running = true;
  // window.status changes only through a snapshot, so the clock is moved 500 ms before each later
  // frame. The frame's snapshot then sees the double's new state, and the periodic request follows
  // that state.
  clock.advance(milliseconds(500));
  frame();
  EXPECT_EQ(commands_count("repaint:500"), 1);

  sharing->status.running = false;
  // With sharing stopped again, the updater's checking state alone keeps the 500 ms repaint
  // request.
  updates->status.state = UpdateChecking{};
  clock.advance(milliseconds(500));
  frame();
  EXPECT_EQ(commands_count("repaint:500"), 2);
}

// --- Closing ------------------------------------------------------------------------------------

TEST_F(FrameLoopTest, CloseWithATrayHidesTheWindowAndKeepsSharing) {
  add_tray();
  handle_close_request(window, commands);
  EXPECT_EQ(commands.log, (std::vector<std::string>{"cancel_close", "visible:0"}));
  // An empty sharing log means the close took no snapshot and stopped nothing.
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(window.quitting);
}

TEST_F(FrameLoopTest, CloseWithoutATrayQuitsKeepingThePreferences) {
  handle_close_request(window, commands);
  EXPECT_TRUE(commands.log.empty());  // nothing withdraws the close: the loop ends
  EXPECT_EQ(log, std::vector<std::string>{"stop_keep"});
  EXPECT_TRUE(window.quitting);
  // A second close while quitting runs no second teardown.
  handle_close_request(window, commands);
  EXPECT_EQ(count("stop_keep"), 1);
}

// A tray whose icon no host shows (the panel has gone, or has not taken the item back yet) could
// not bring a hidden window back: the close quits instead of doing nothing visible.
TEST_F(FrameLoopTest, CloseWithATrayWhoseIconIsNotShownQuits) {
  ScriptedTray& tray = add_tray();
  tray.set_icon_shown(false);
  handle_close_request(window, commands);
  EXPECT_TRUE(commands.log.empty());
  EXPECT_EQ(log, std::vector<std::string>{"stop_keep"});
  EXPECT_TRUE(window.quitting);
}

TEST_F(FrameLoopTest, CloseWhileQuittingGoesThroughEvenWithATray) {
  add_tray();
  // With quitting already set, the close goes through even with a shown tray: there is no
  // cancel_close, no hiding and no second stop.
  window.quitting = true;
  handle_close_request(window, commands);
  EXPECT_TRUE(commands.log.empty());
  EXPECT_TRUE(log.empty());
}

// --- toggle_sharing ------------------------------------------------------------------------------

TEST_F(FrameLoopTest, ToggleReportsEveryOutcomeInTheNotice) {
  struct Case {
    const char* name;
    bool running;
    std::string password;
    std::optional<std::string> password_failure;
    std::optional<std::string> start_refusal;
    std::string notice;
    std::vector<std::string> calls;
  };
  // Stopping logs stop, not the stop_keep of the quit paths. Every case except the password
  // failure takes a snapshot after acting. The password failure ends at the password call, so
  // nothing is started.
  const Case cases[] = {
      {"stop", true, "secret", {}, {}, "共享已停止", {"stop", "snapshot"}},
      {"start", false, "secret", {}, {}, "共享已开始", {"start", "snapshot"}},
      {"refused",
       false,
       "abc",
       {},
       "密码至少 6 个字符",
       "启动失败: 密码至少 6 个字符",
       {"start", "snapshot"}},
      {"no password", false, "", "随机数不可用", {}, "生成密码失败: 随机数不可用", {"password"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    window.status.running = c.running;
    sharing->status.running = c.running;
    window.edited_options.password = c.password;
    sharing->password_failure = c.password_failure;
    sharing->start_refusal = c.start_refusal;
    toggle_sharing(window);
    EXPECT_EQ(window.notice, c.notice);
    EXPECT_EQ(log, c.calls);
    // The given password is never changed, and an empty one stays empty when generation fails.
    EXPECT_EQ(window.edited_options.password, c.password);
  }
}

TEST_F(FrameLoopTest, TheStartDecisionReadsTheLastSnapshotNotTheController) {
  // toggle_sharing decides from window.status, the last snapshot, so it starts even though the
  // double reports running.
  sharing->status.running = true;  // the controller runs, the window has not seen it yet
  window.status.running = false;
  window.edited_options.password = "secret";
  toggle_sharing(window);
  EXPECT_EQ(count("start"), 1);
  EXPECT_EQ(count("stop"), 0);
}

}  // namespace
}  // namespace corvane
