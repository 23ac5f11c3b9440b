/*
 * Builds and draws the card that starts or stops sharing. hero_view turns a SharingStatus into the
 * card's text and flags: a heading and description chosen from running, p2p and p2p_url, an
 * optional coloured viewer line, and whether the stop button shows. draw_hero_card calls hero_view
 * on each draw and lays out the heading, the description, the optional strip and one full-width
 * button inside a "hero-card" frame. It returns only whether that button was clicked, so the
 * caller must check the status to tell start from stop.
 */
#include "hero_card.h"

#include "card_heading.h"
#include "main_column.h"

namespace corvane {

namespace {

constexpr float kStripBorderFactor = 0.5F;
constexpr float kStripFillFactor = 0.14F;
constexpr float kStripGap = 6.0F;
constexpr float kButtonGap = 8.0F;
constexpr float kBigButtonHeight = 42.0F;

std::optional<ViewerLine> viewer_line(const SharingStatus& status) {
  // With sharing stopped there is no strip. remote_control is tested before viewer_connected, so a
  // controlled session shows the error colour even while a viewer is also connected.
  if (!status.running) return std::nullopt;
  if (status.remote_control) {
    return ViewerLine{"⚠ 正在被远程控制：远端可以操作鼠标和键盘", kErrorColour};
  }
  if (status.viewer_connected) {
    return ViewerLine{"远程用户已连接：当前仅查看，尚未开启控制", kWarningColour};
  }
  return ViewerLine{"等待远程用户连接；HEVC 编码待机", kMutedText};
}

void draw_viewer_strip(Ui& ui, const ViewerLine& line) {
  ui.gap(kStripGap);
  // The fill and border come from the line's own colour, scaled by 0.14 and 0.5, so the strip's
  // tint always matches its text.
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

HeroView hero_view(const SharingStatus& status) {
  HeroView view;
  // This case must come before the plain running one. It covers a running p2p session that has no
  // URL yet.
  if (status.running && status.p2p && !status.p2p_url) {
    view.heading = "本机服务已启动，远程访问尚未就绪";
    view.description = "请等待设备码注册成功；采集就绪不代表已能从互联网连接。";
  } else if (status.running) {
    view.heading = "远程访问已开启";
    view.description = "访客需要访问密码。停止共享将同时结束画面与控制。";
  } else {
    view.heading = "随时开始安全共享";
    view.description = "共享这台电脑的画面，让远端浏览器安全地查看与控制。";
  }
  view.viewer_line = viewer_line(status);
  // The stop button shows exactly when sharing is running; otherwise the start button is drawn.
  view.stop_button = status.running;
  return view;
}

bool draw_hero_card(const MainWindow& window, Ui& ui) {
  const HeroView view = hero_view(window.status);
  ui.begin_frame("hero-card", card_frame_style());
  draw_card_heading(ui, "hero-heading", view.heading);
  ui.label("hero-description", view.description, TextStyle{.colour = kMutedText, .wrap = true});
  if (view.viewer_line) draw_viewer_strip(ui, *view.viewer_line);
  ui.gap(kButtonGap);
  bool clicked = false;
  // Both branches use the id "share-button" and only one is drawn per frame, so the result is true
  // for a click on whichever button is shown.
  if (view.stop_button) {
    clicked = ui.button("share-button", "停止共享",
                        ButtonStyle{.text = {.colour = kErrorColour, .strong = true},
                                    .fill = kCardFill,
                                    .border = kErrorColour,
                                    .width = kFullWidth,
                                    .height = kBigButtonHeight});
  } else {
    clicked = ui.button("share-button", "开始共享",
                        ButtonStyle{.text = {.colour = kBrightText, .strong = true},
                                    .fill = kStartButtonFill,
                                    .border = Colour{0, 0, 0, 0},
                                    .width = kFullWidth,
                                    .height = kBigButtonHeight});
  }
  // This closes the "hero-card" frame opened above, so every path must reach it before returning.
  ui.end_frame();
  return clicked;
}

}  // namespace corvane
