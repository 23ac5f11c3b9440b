/*
 * Chooses and draws the hero card: the card with the start or stop button. hero_view turns a
 * sharing status into a heading, a description, an optional viewer line and the choice of button.
 * draw_hero_card draws that view and only returns whether the button was clicked, leaving the
 * start or stop action to its caller. viewer_line picks the strip's text and colour according to
 * who is connected.
 */
#include "cards/hero_card.h"

#include <array>

#include "cards/card_heading.h"
#include "cards/main_column.h"
#include "fonts/window_texts.h"

namespace corvane {

namespace {

// The fixed texts this file draws, each written here once; the window's fonts carry their
// glyphs (window_texts).
constexpr char kControlledLine[] = "⚠ 正在被远程控制：远端可以操作鼠标和键盘";
constexpr char kViewingLine[] = "远程用户已连接：当前仅查看，尚未开启控制";
constexpr char kWaitingLine[] = "等待远程用户连接；HEVC 编码待机";
constexpr char kRemoteNotReadyHeading[] = "本机服务已启动，远程访问尚未就绪";
constexpr char kRemoteNotReadyDescription[] =
    "请等待设备码注册成功；采集就绪不代表已能从互联网连接。";
constexpr char kRunningHeading[] = "远程访问已开启";
constexpr char kRunningDescription[] = "访客需要访问密码。停止共享将同时结束画面与控制。";
constexpr char kIdleHeading[] = "随时开始安全共享";
constexpr char kIdleDescription[] = "共享这台电脑的画面，让远端浏览器安全地查看与控制。";
constexpr char kStopButton[] = "停止共享";
constexpr char kStartButton[] = "开始共享";
constexpr auto kHeroCardTexts = std::to_array<std::string_view>(
    {kControlledLine, kViewingLine, kWaitingLine, kRemoteNotReadyHeading,
     kRemoteNotReadyDescription, kRunningHeading, kRunningDescription, kIdleHeading,
     kIdleDescription, kStopButton, kStartButton});

// The strip's fill and border come from the viewer line's colour through scaled with these
// factors; the fill takes the smaller one.
constexpr float kStripBorderFactor = 0.5F;
constexpr float kStripFillFactor = 0.14F;
constexpr float kStripGap = 6.0F;
constexpr float kButtonGap = 8.0F;
constexpr float kBigButtonHeight = 42.0F;

// Gives nothing while sharing is stopped. Otherwise remote control outranks a connected viewer,
// which in turn outranks waiting. For example, running with both remote_control and
// viewer_connected set gives the controlled line in the error colour.
std::optional<ViewerLine> viewer_line(const SharingStatus& status) {
  if (!status.running) return std::nullopt;
  if (status.remote_control) {
    return ViewerLine{kControlledLine, kErrorColour};
  }
  if (status.viewer_connected) {
    return ViewerLine{kViewingLine, kWarningColour};
  }
  return ViewerLine{kWaitingLine, kMutedText};
}

// Draws the viewer line in its own full-width frame, tinted from the line's colour, after a small
// gap below the description.
void draw_viewer_strip(Ui& ui, const ViewerLine& line) {
  ui.gap(kStripGap);
  ui.begin_frame("viewer-strip", FrameStyle{.fill = scaled(line.colour, kStripFillFactor),
                                            .border = scaled(line.colour, kStripBorderFactor),
                                            .border_width = 1.0F,
                                            .margin_x = 10.0F,
                                            .margin_y = 7.0F,
                                            .corner_radius = 8.0F,
                                            .full_width = true});
  ui.label("viewer-line", line.text,
           TextStyle{.colour = line.colour, .strong = true, .wrap = true});
  ui.end_frame();
}

}  // namespace

// The heading and the description always change together, so each case sets both.
HeroView hero_view(const SharingStatus& status) {
  HeroView view;
  // The not-ready texts need all three conditions: sharing running, Internet access allowed, and
  // no Internet URL reported yet. Running with p2p off shows the running texts at once.
  if (status.running && status.p2p && !status.p2p_url) {
    view.heading = kRemoteNotReadyHeading;
    view.description = kRemoteNotReadyDescription;
  } else if (status.running) {
    view.heading = kRunningHeading;
    view.description = kRunningDescription;
  } else {
    view.heading = kIdleHeading;
    view.description = kIdleDescription;
  }
  view.viewer_line = viewer_line(status);
  // The stop button follows running alone, so it also shows while remote access is not ready yet.
  view.stop_button = status.running;
  return view;
}

// Returns true on the frame in which the button was clicked; whether that click meant start or
// stop follows from window.status, which the caller reads.
bool draw_hero_card(const MainWindow& window, Ui& ui) {
  const HeroView view = hero_view(window.status);
  ui.begin_frame("hero-card", card_frame_style());
  draw_card_heading(ui, "hero-heading", view.heading);
  ui.label("hero-description", view.description, TextStyle{.colour = kMutedText, .wrap = true});
  if (view.viewer_line) draw_viewer_strip(ui, *view.viewer_line);
  ui.gap(kButtonGap);
  bool clicked = false;
  if (view.stop_button) {
    // Both buttons use the identifier share-button, so the trace reports one button whose text
    // changes.
    clicked = ui.button("share-button", kStopButton,
                        ButtonStyle{.text = {.colour = kErrorColour, .strong = true},
                                    .fill = kCardFill,
                                    .border = kErrorColour,
                                    .width = kFullWidth,
                                    .height = kBigButtonHeight});
  } else {
    // The start button is a filled full-width button, where the stop button is outlined in the
    // error colour.
    clicked = ui.button("share-button", kStartButton,
                        ButtonStyle{.text = {.colour = kBrightText, .strong = true},
                                    .fill = kStartButtonFill,
                                    .border = Colour{0, 0, 0, 0},
                                    .width = kFullWidth,
                                    .height = kBigButtonHeight});
  }
  ui.end_frame();
  return clicked;
}

// Lists every fixed text the card can draw, so that the fonts carry their glyphs.
std::span<const std::string_view> hero_card_texts() {
  return kHeroCardTexts;
}

}  // namespace corvane
