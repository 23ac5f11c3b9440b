// The header, the status badge, and the look's colours, drawn through the recording surface.
#include <gtest/gtest.h>

#include <imgui.h>

#include "cards/main_column.h"
#include "look/window_look.h"
#include "platform/doubles/fake_clock.h"
#include "support/recording_ui.h"
#include "support/window_doubles.h"

namespace corvane {
namespace {

using testing::RecordingCommands;
using testing::RecordingUi;

// Each badge fixture also meets later rows, so matching its own row shows that the order decides.
// For example, error_running is also running and under remote control, yet it still reads "共享出错".
TEST(StatusBadgeTest, TheFirstRowThatAppliesWins) {
  struct Case {
    const char* name;
    SharingStatus status;
    std::string_view text;
    Colour colour;
  };
  // running and remote_control are set as well, to prove that the error row is checked before
  // them.
  SharingStatus error_running;
  error_running.error = "共享服务意外停止";
  error_running.running = true;
  error_running.remote_control = true;
  // p2p is on but p2p_url is empty, which is what marks the remote side as not ready.
  SharingStatus remote_not_ready;
  remote_not_ready.running = true;
  remote_not_ready.p2p = true;
  // A p2p_url lets this status pass the not-ready row, and viewer_connected alone would match the
  // view-only row, so remote_control must be checked first.
  SharingStatus control;
  control.running = true;
  control.p2p = true;
  control.p2p_url = "https://relay.example/123456";
  control.viewer_connected = true;
  control.remote_control = true;
  SharingStatus viewer;
  viewer.running = true;
  viewer.viewer_connected = true;
  SharingStatus running;
  running.running = true;
  const Case cases[] = {
      {"error", error_running, "共享出错", kErrorColour},
      {"remote not ready", remote_not_ready, "本机服务运行中 · 远程未就绪", kWarningColour},
      {"remote control", control, "正在被远程控制", kErrorColour},
      {"viewer", viewer, "远程已连接 · 仅查看", kWarningColour},
      {"running", running, "共享正在运行", kRunningColour},
      {"idle", SharingStatus{}, "共享未启动", kMutedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusBadge badge = status_badge(c.status);
    EXPECT_EQ(badge.text, c.text);
    EXPECT_EQ(badge.colour, c.colour);
  }
}

// A default window shows the idle badge as a muted pill. The version stack's tooltip joins the
// release and build texts into one line.
TEST(HeaderTest, TitleVersionGroupAndPillInOneRow) {
  MainWindow window;
  RecordingUi ui;
  RecordingCommands commands;
  draw_header(window, ui, commands);
  std::vector<std::string> sequence;
  for (const auto& item : ui.items) sequence.push_back(item.kind + ":" + item.id + ":" + item.text);
  EXPECT_EQ(sequence, (std::vector<std::string>{
                          "row:header:",
                          "text:title:Corvane",
                          "stack:version:",
                          "text:release:v0.1.3",
                          "text:build:build 1792527483.319670ad.dirty",
                          "tooltip::v0.1.3 build 1792527483.319670ad.dirty",
                          "end:stack:",
                          "trailing:status:",
                          "pill:status-pill:共享未启动",
                          "end:trailing:",
                          "end:row:",
                      }));
  const testing::RecordedItem* title = ui.find("title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->size, 24.0F);
  EXPECT_EQ(title->colour, kBrightText);
  EXPECT_EQ(ui.find("release")->colour, kMutedText);
  EXPECT_EQ(ui.find("status-pill")->colour, kMutedText);
  // Drawing without any interaction sends no window commands.
  EXPECT_TRUE(commands.log.empty());
}

TEST(HeaderTest, DraggingTheTitleHandsTheDragToTheWindowManager) {
  MainWindow window;
  RecordingUi ui;
  RecordingCommands commands;
  // Scripting a drag on the title makes draw_header log exactly one "drag" command.
  ui.drag("title");
  draw_header(window, ui, commands);
  EXPECT_EQ(commands.log, std::vector<std::string>{"drag"});
}

// The column sets its own 12-point item spacing, which overrides the style's 10, and it draws the
// notice as its last text in the muted colour.
TEST(MainColumnTest, TheColumnSpacesItsItems12PointsAndShowsTheNotice) {
  MainWindow window;
  window.notice = "共享已停止";
  RecordingUi ui;
  RecordingCommands commands;
  testing::RecordingClipboard clipboard;
  vantorine::platform::FakeClock clock;
  FrameServices services{commands, clipboard, clock};
  draw_main_column(window, ui, services);
  EXPECT_EQ(ui.item_spacing_y, 12.0F);
  const auto texts = ui.of_kind("text");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back().text, "共享已停止");
  EXPECT_EQ(texts.back().colour, kMutedText);
}

// Every channel, alpha included, is multiplied by the factor, rounded half up, and capped at 255.
// For example, 220 × 0.18 = 39.6 gives 40, 255 × 0.18 = 45.9 gives 46, and 255 × 0.5 = 127.5 gives
// 128. Doubling saturates every channel.
TEST(ScaledColourTest, PremultipliedChannelsRoundHalfUp) {
  EXPECT_EQ(scaled(kMutedText, 0.18F), (Colour{33, 36, 40, 46}));
  EXPECT_EQ(scaled(kErrorColour, 0.5F).a, 128);
  EXPECT_EQ(scaled(kWarningColour, 0.14F).a, 36);
  EXPECT_EQ(scaled(kBrightText, 2.0F), (Colour{255, 255, 255, 255}));
}

// to_imgui divides the colour channels by alpha to get straight floats, so 33 at alpha 46 becomes
// 33 × 255 / 46 ≈ 182.9 out of 255. A colour with zero alpha has nothing to divide by and must
// come out with alpha 0.
TEST(WindowLookTest, PremultipliedColoursBecomeStraightForTheToolkit) {
  // (33, 36, 40, 46) premultiplied blends like (186, 200, 220) at alpha 46 straight.
  const ImVec4 straight = to_imgui(Colour{33, 36, 40, 46});
  EXPECT_NEAR(straight.x * 255.0F, 33.0F * 255.0F / 46.0F, 0.01F);
  EXPECT_NEAR(straight.w * 255.0F, 46.0F, 0.01F);
  EXPECT_EQ(to_imgui(Colour{0, 0, 0, 0}).w, 0.0F);
}

TEST(WindowLookTest, TheStyleCarriesTheNavyColoursAndTheWidgetMetrics) {
  ImGuiStyle style;
  apply_style(style);
  // Rounding to the nearest byte undoes the float conversion, so the style's colours can be
  // compared exactly with the palette constants.
  const auto as_bytes = [](const ImVec4& colour) {
    return Colour{static_cast<std::uint8_t>(colour.x * 255.0F + 0.5F),
                  static_cast<std::uint8_t>(colour.y * 255.0F + 0.5F),
                  static_cast<std::uint8_t>(colour.z * 255.0F + 0.5F),
                  static_cast<std::uint8_t>(colour.w * 255.0F + 0.5F)};
  };
  EXPECT_EQ(as_bytes(style.Colors[ImGuiCol_WindowBg]), kPanelBackground);
  EXPECT_EQ(as_bytes(style.Colors[ImGuiCol_Text]), kBrightText);
  EXPECT_EQ(as_bytes(style.Colors[ImGuiCol_PopupBg]), kCardFill);
  EXPECT_EQ(as_bytes(style.Colors[ImGuiCol_FrameBgHovered]), kHoveredFill);
  EXPECT_EQ(as_bytes(style.Colors[ImGuiCol_FrameBgActive]), kActiveFill);
  EXPECT_EQ(style.ItemSpacing.x, 10.0F);
  EXPECT_EQ(style.ItemSpacing.y, 10.0F);
  EXPECT_EQ(style.FrameRounding, 8.0F);
  // 14-point text plus the padding above and below gives the 32-point widget height.
  EXPECT_EQ(14.0F + 2.0F * style.FramePadding.y, 32.0F);
}

}  // namespace
}  // namespace corvane
