// The hero card's texts, the lines below the cards and the notice substitution, as tables of
// snapshots; then the hero card drawn through the recording surface with its start and stop.
#include <gtest/gtest.h>

#include "cards/hero_card.h"
#include "cards/main_column.h"
#include "cards/status_lines.h"
#include "platform/doubles/fake_clock.h"
#include "support/recording_ui.h"
#include "support/window_doubles.h"

namespace corvane {
namespace {

SharingStatus running_status() {
  SharingStatus status;
  status.running = true;
  status.local_url = "http://127.0.0.1:8787";
  return status;
}

// Each row's expected HeroView is {heading, description, viewer line, last field}. With p2p on and
// no p2p_url the not-ready heading is shown, yet the viewer line still follows the viewer and
// control flags. Without p2p, an empty p2p_url does not count as not ready. A stopped status gets
// the idle texts and no viewer line whatever flags it carries. The last field is true exactly in
// the running rows.
TEST(HeroViewTest, HeadingDescriptionAndViewerLineByTheFirstRowThatApplies) {
  SharingStatus remote_not_ready = running_status();
  remote_not_ready.p2p = true;
  // Copies the not-ready status and turns on control, so the row checks that the controlled line
  // still shows while the remote address is pending.
  SharingStatus remote_not_ready_control = remote_not_ready;
  remote_not_ready_control.viewer_connected = true;
  remote_not_ready_control.remote_control = true;
  SharingStatus remote_ready = running_status();
  remote_ready.p2p = true;
  remote_ready.p2p_url = "https://relay.example/123456";
  SharingStatus viewer = running_status();
  viewer.viewer_connected = true;
  SharingStatus control = viewer;
  control.remote_control = true;
  SharingStatus no_p2p_no_url = running_status();  // Internet access off: nothing to wait for
  SharingStatus stopped_with_flags;                // a stale viewer flag shows no strip
  stopped_with_flags.viewer_connected = true;
  stopped_with_flags.p2p = true;

  // The three viewer lines pair text with colour: waiting is muted, view-only is warning,
  // controlled is error.
  const ViewerLine waiting{"等待远程用户连接；HEVC 编码待机", kMutedText};
  const ViewerLine watching{"远程用户已连接：当前仅查看，尚未开启控制", kWarningColour};
  const ViewerLine controlled{"⚠ 正在被远程控制：远端可以操作鼠标和键盘", kErrorColour};
  constexpr std::string_view kNotReadyHeading = "本机服务已启动，远程访问尚未就绪";
  constexpr std::string_view kNotReadyText =
      "请等待设备码注册成功；采集就绪不代表已能从互联网连接。";
  constexpr std::string_view kOpenHeading = "远程访问已开启";
  constexpr std::string_view kOpenText = "访客需要访问密码。停止共享将同时结束画面与控制。";
  constexpr std::string_view kIdleHeading = "随时开始安全共享";
  constexpr std::string_view kIdleText = "共享这台电脑的画面，让远端浏览器安全地查看与控制。";

  struct Case {
    const char* name;
    SharingStatus status;
    HeroView view;
  };
  const Case cases[] = {
      {"remote not ready", remote_not_ready, {kNotReadyHeading, kNotReadyText, waiting, true}},
      {"remote not ready, controlled",
       remote_not_ready_control,
       {kNotReadyHeading, kNotReadyText, controlled, true}},
      {"remote ready", remote_ready, {kOpenHeading, kOpenText, waiting, true}},
      {"no Internet access", no_p2p_no_url, {kOpenHeading, kOpenText, waiting, true}},
      {"viewer", viewer, {kOpenHeading, kOpenText, watching, true}},
      {"control", control, {kOpenHeading, kOpenText, controlled, true}},
      {"idle", SharingStatus{}, {kIdleHeading, kIdleText, std::nullopt, false}},
      {"stopped with stale flags",
       stopped_with_flags,
       {kIdleHeading, kIdleText, std::nullopt, false}},
  };
  // SCOPED_TRACE puts the case name on any failure message, so a failing row can be told apart
  // from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hero_view(c.status), c.view);
  }
}

// Each status is built from the previous one by adding one flag (viewer, then control, then
// error). So each row passes only if the newest flag outranks the ones below it: error, then
// control, then viewer, then the running-but-not-ready badge. Each badge is reached while p2p_url
// stays empty.
TEST(StatusBadgeOrderTest, ControlAndViewersShowThroughAMissingInternetAddress) {
  SharingStatus not_ready = running_status();
  not_ready.p2p = true;
  SharingStatus viewer = not_ready;
  viewer.viewer_connected = true;
  SharingStatus control = viewer;
  control.remote_control = true;
  // The error is set on top of an active control session, so the error badge must win over
  // control.
  SharingStatus error = control;
  error.error = "共享服务意外停止";
  struct Case {
    const char* name;
    SharingStatus status;
    std::string_view text;
    Colour colour;
  };
  const Case cases[] = {
      {"error first", error, "共享出错", kErrorColour},
      {"control", control, "正在被远程控制", kErrorColour},
      {"viewer", viewer, "远程已连接 · 仅查看", kWarningColour},
      {"nobody connected", not_ready, "本机服务运行中 · 远程未就绪", kWarningColour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusBadge badge = status_badge(c.status);
    EXPECT_EQ(badge.text, c.text);
    EXPECT_EQ(badge.colour, c.colour);
  }
}

// The expected lists fix the order: capture, capture-encoder, agent-notice, media-notice, error,
// codec-hint, notice. Codec-hint appears in every row, and an empty notice adds no line. The
// capture-encoder line appears only while running with capture ready and no viewer. A warming-up
// capture adds nothing, and a failed capture turns the capture line error-coloured.
TEST(StatusLinesTest, CaptureNoticesHintAndNoticeInOrder) {
  constexpr std::string_view kHint = "此选项控制主机编码；浏览器解码由 Windows / 浏览器决定。";
  SharingStatus ready_idle;
  // This status is not running, yet the expected lines still include the capture line, so
  // readiness alone drives that line.
  ready_idle.capture = CaptureReady{1920, 1080, 30};
  SharingStatus ready_waiting = running_status();
  ready_waiting.capture = CaptureReady{2560, 1440, 60};
  SharingStatus ready_watched = ready_waiting;
  ready_watched.viewer_connected = true;
  SharingStatus failed = running_status();
  failed.capture = CaptureFailed{"桌面复制不可用"};
  SharingStatus warming = running_status();
  warming.capture = CaptureWarmingUp{};
  SharingStatus notices = running_status();
  notices.agent_notice = "设备码注册失败: 网络不可达";
  notices.media_notice = "NVIDIA NVENC HEVC";
  SharingStatus no_agent = running_status();
  no_agent.error = "未找到隧道 agent，请设置 CORVANE_AGENT_PATH";
  SharingStatus agent_error = running_status();
  agent_error.error = "设备码注册失败: 网络不可达";
  // The error equals the agent notice, so the expected lines hold only the agent-notice line and
  // no separate error line.
  agent_error.agent_notice = agent_error.error;

  struct Case {
    const char* name;
    SharingStatus status;
    std::string notice;
    std::vector<StatusLine> lines;
  };
  const Case cases[] = {
      {"nothing yet", SharingStatus{}, "", {{"codec-hint", std::string(kHint), kMutedText}}},
      {"ready while stopped",
       ready_idle,
       "",
       {{"capture", "采集就绪: 1920×1080 · 目标 30 FPS（非实测帧率）", kMutedText},
        {"codec-hint", std::string(kHint), kMutedText}}},
      {"ready, nobody watching",
       ready_waiting,
       "共享已开始",
       {{"capture", "采集就绪: 2560×1440 · 目标 60 FPS（非实测帧率）", kMutedText},
        {"capture-encoder", "远程未连接：HEVC/MFT 编码器尚未启动", kMutedText},
        {"codec-hint", std::string(kHint), kMutedText},
        {"notice", "共享已开始", kMutedText}}},
      {"ready, watched",
       ready_watched,
       "",
       {{"capture", "采集就绪: 2560×1440 · 目标 60 FPS（非实测帧率）", kMutedText},
        {"codec-hint", std::string(kHint), kMutedText}}},
      {"capture failed",
       failed,
       "",
       {{"capture", "采集错误: 桌面复制不可用", kErrorColour},
        {"codec-hint", std::string(kHint), kMutedText}}},
      {"warming up shows no line", warming, "", {{"codec-hint", std::string(kHint), kMutedText}}},
      {"agent and media notices",
       notices,
       "已复制: http://127.0.0.1:8787",
       {{"agent-notice", "设备码注册失败: 网络不可达", kMutedText},
        {"media-notice", "NVIDIA NVENC HEVC", kMutedText},
        {"codec-hint", std::string(kHint), kMutedText},
        {"notice", "已复制: http://127.0.0.1:8787", kMutedText}}},
      {"an error without an agent to tell it",
       no_agent,
       "共享已开始",
       {{"error", "未找到隧道 agent，请设置 CORVANE_AGENT_PATH", kErrorColour},
        {"codec-hint", std::string(kHint), kMutedText},
        {"notice", "共享已开始", kMutedText}}},
      {"the agent's error is told once, by the agent's line",
       agent_error,
       "",
       {{"agent-notice", "设备码注册失败: 网络不可达", kMutedText},
        {"codec-hint", std::string(kHint), kMutedText}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // status_lines takes the notice as a separate argument; the rows pass an empty string to check
    // that no notice line is added.
    EXPECT_EQ(status_lines(c.status, c.notice), c.lines);
  }
}

// shown_notice swaps the start notice for the waiting text only when sharing runs, p2p is on,
// p2p_url is empty and the notice matches exactly. The variant with a trailing space passes
// through unchanged, so the match is not trimmed. Other notices and the empty notice also stay as
// they are.
TEST(StatusLinesTest, TheStartNoticeWaitsForTheInternetAddress) {
  SharingStatus pending = running_status();
  pending.p2p = true;
  SharingStatus arrived = pending;
  arrived.p2p_url = "https://relay.example/123456";
  SharingStatus no_p2p = running_status();
  // p2p is on but running stays false, so the substitution must not happen.
  SharingStatus stopped;
  stopped.p2p = true;
  constexpr std::string_view kWaiting = "本机共享服务已启动；设备码注册成功后才能远程访问";
  struct Case {
    const char* name;
    SharingStatus status;
    std::string_view notice;
    std::string_view shown;
  };
  const Case cases[] = {
      {"address pending", pending, "共享已开始", kWaiting},
      {"address arrived", arrived, "共享已开始", "共享已开始"},
      {"Internet access off", no_p2p, "共享已开始", "共享已开始"},
      {"stopped", stopped, "共享已开始", "共享已开始"},
      {"another notice while pending", pending, "共享已开始 ", "共享已开始 "},
      {"copy notice while pending", pending, "访问密码已复制", "访问密码已复制"},
      {"no notice", pending, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown_notice(c.status, c.notice), c.shown);
  }
}

// The hero card's own widgets, one line per item: "kind:id:text".
std::vector<std::string> sequence_of(const testing::RecordingUi& ui) {
  // Empty fields leave adjacent colons, so a gap with no id or text reads "gap::".
  std::vector<std::string> sequence;
  for (const auto& item : ui.items) sequence.push_back(item.kind + ":" + item.id + ":" + item.text);
  return sequence;
}

// With no click recorded, draw_hero_card returns false and draws frame, heading, gap, description,
// gap, button, end. Items 2 and 4 are the two gaps: 6 after the heading and 8 after the
// description.
TEST(HeroCardTest, IdleCardOffersTheStart) {
  MainWindow window;
  testing::RecordingUi ui;
  EXPECT_FALSE(draw_hero_card(window, ui));
  EXPECT_EQ(sequence_of(ui),
            (std::vector<std::string>{
                "frame:hero-card:",
                "text:hero-heading:随时开始安全共享",
                "gap::",
                "text:hero-description:共享这台电脑的画面，让远端浏览器安全地查看与控制。",
                "gap::",
                "button:share-button:开始共享",
                "end:frame:",
            }));
  EXPECT_EQ(ui.items[0].colour, kCardFill);
  EXPECT_EQ(ui.items[2].size, 6.0F);
  EXPECT_EQ(ui.items[4].size, 8.0F);
  EXPECT_EQ(ui.find("share-button")->colour, kBrightText);
  EXPECT_EQ(ui.find("share-button")->size, 42.0F);
  EXPECT_EQ(ui.find("hero-description")->colour, kMutedText);
}

// A running status with a viewer inserts a filled viewer-strip frame between the description and
// the button. The gap after the description (item 4) shrinks from 8 to 6. The button turns into
// the stop button in the error colour.
TEST(HeroCardTest, RunningCardShowsTheViewerStripAndTheStop) {
  MainWindow window;
  window.status = running_status();
  window.status.viewer_connected = true;
  testing::RecordingUi ui;
  draw_hero_card(window, ui);
  EXPECT_EQ(sequence_of(ui),
            (std::vector<std::string>{
                "frame:hero-card:",
                "text:hero-heading:远程访问已开启",
                "gap::",
                "text:hero-description:访客需要访问密码。停止共享将同时结束画面与控制。",
                "gap::",
                "frame:viewer-strip:",
                "text:viewer-line:远程用户已连接：当前仅查看，尚未开启控制",
                "end:frame:",
                "gap::",
                "button:share-button:停止共享",
                "end:frame:",
            }));
  // Item 4 is the gap after the description; in the idle card the same index holds 8.
  EXPECT_EQ(ui.items[4].size, 6.0F);
  // The strip is filled with its line's colour scaled by 0.14.
  EXPECT_EQ(ui.items[5].colour, scaled(kWarningColour, 0.14F));
  EXPECT_EQ(ui.find("viewer-line")->colour, kWarningColour);
  EXPECT_EQ(ui.find("share-button")->colour, kErrorColour);
}

// Wires a scripted sharing double that appends each call to log_, plus an updates double, into the
// window. The password is preset so the test can check that a start carries it.
class HeroButtonTest : public ::testing::Test {
 protected:
  HeroButtonTest() {
    auto sharing = std::make_unique<testing::ScriptedSharing>(log_);
    // The raw pointer is taken before the move, since the unique_ptr is empty afterwards. It stays
    // usable while window_ owns the object.
    sharing_ = sharing.get();
    window_.sharing = std::move(sharing);
    window_.updater = std::make_unique<testing::ScriptedUpdates>();
    window_.edited_options.password = "secret-pw";
  }
  // Draws one whole main column with a click queued on the share button. A fresh recording surface
  // each time means the click applies to that frame only.
  void frame() {
    testing::RecordingUi ui;
    ui.click("share-button");
    draw_main_column(window_, ui, services_);
  }

  // log_ is declared ahead of window_, so it is destroyed after window_ and the sharing double it
  // was handed.
  std::vector<std::string> log_;
  testing::ScriptedSharing* sharing_ = nullptr;
  MainWindow window_;
  testing::RecordingCommands commands_;
  testing::RecordingClipboard clipboard_;
  vantorine::platform::FakeClock clock_;
  // services_ binds references to commands_, clipboard_ and clock_. It is declared after them
  // because members are initialised in declaration order.
  FrameServices services_{commands_, clipboard_, clock_};
};

// One click starts sharing and logs "start" then "snapshot", so the status is re-read after
// acting. A second click stops sharing the same way.
TEST_F(HeroButtonTest, StartThenStopFromTheBigButton) {
  frame();
  EXPECT_EQ(log_, (std::vector<std::string>{"start", "snapshot"}));
  ASSERT_EQ(sharing_->starts.size(), 1U);
  EXPECT_EQ(sharing_->starts[0].password, "secret-pw");
  EXPECT_TRUE(window_.status.running);
  EXPECT_EQ(window_.notice, "共享已开始");

  // Clearing the log lets the second frame's calls be checked on their own.
  log_.clear();
  frame();
  // The stop reports itself like the tray's, so that the idle window no longer says it started.
  EXPECT_EQ(log_, (std::vector<std::string>{"stop", "snapshot"}));
  EXPECT_FALSE(window_.status.running);
  EXPECT_EQ(window_.notice, "共享已停止");
}

// The refusal text is appended to the failure prefix in the notice, and the status stays stopped.
TEST_F(HeroButtonTest, ARefusedStartIsReportedAndTheCardStaysIdle) {
  sharing_->start_refusal = "无法监听端口 8787：Address already in use (os error 98)";
  frame();
  EXPECT_EQ(window_.notice, "启动失败: 无法监听端口 8787：Address already in use (os error 98)");
  EXPECT_FALSE(window_.status.running);
}

// The click is acted on only after the whole column is drawn. So the clicking frame still shows
// the stopped layout, with the port field and no addresses card, and only the next frame shows the
// running one.
TEST_F(HeroButtonTest, TheStartIsActedOnAfterTheWholeColumnShowedOneSnapshot) {
  testing::RecordingUi ui;
  ui.click("share-button");
  draw_main_column(window_, ui, services_);
  // The frame that carried the click still drew the stopped column: no addresses card, the
  // editable settings; the next frame shows the running one.
  EXPECT_EQ(ui.find("addresses-card"), nullptr);
  EXPECT_NE(ui.find("port"), nullptr);
  testing::RecordingUi next;
  // The second surface has no click queued, so this frame only redraws the state the first frame
  // left.
  draw_main_column(window_, next, services_);
  EXPECT_NE(next.find("addresses-card"), nullptr);
  EXPECT_EQ(next.find("port"), nullptr);
}

}  // namespace
}  // namespace corvane
