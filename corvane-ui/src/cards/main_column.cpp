#include "cards/main_column.h"

#include <array>
#include <variant>

#include "cards/addresses_card.h"
#include "cards/connection_settings.h"
#include "cards/hero_card.h"
#include "cards/picture_settings.h"
#include "cards/status_lines.h"
#include "cards/update_card.h"
#include "common/release_identity.h"
#include "fonts/window_texts.h"

namespace corvane {

namespace {

// The fixed texts this file draws, each written here once; the window's fonts carry their
// glyphs (window_texts).
constexpr char kTitleText[] = "Corvane";
constexpr char kBadgeError[] = "共享出错";
constexpr char kBadgeControlled[] = "正在被远程控制";
constexpr char kBadgeViewing[] = "远程已连接 · 仅查看";
constexpr char kBadgeRemoteNotReady[] = "本机服务运行中 · 远程未就绪";
constexpr char kBadgeRunning[] = "共享正在运行";
constexpr char kBadgeIdle[] = "共享未启动";
constexpr auto kHeaderTexts =
    std::to_array<std::string_view>({kTitleText, kBadgeError, kBadgeControlled, kBadgeViewing,
                                     kBadgeRemoteNotReady, kBadgeRunning, kBadgeIdle});

constexpr float kColumnItemSpacing = 12.0F;

}  // namespace

StatusBadge status_badge(const SharingStatus& status) {
  if (status.error) return {kBadgeError, kErrorColour};
  // Control and a watching browser come before the missing Internet address: the person at
  // the PC must never miss that someone is controlling or watching it.
  if (status.remote_control) return {kBadgeControlled, kErrorColour};
  if (status.viewer_connected) return {kBadgeViewing, kWarningColour};
  if (status.running && status.p2p && !status.p2p_url) {
    return {kBadgeRemoteNotReady, kWarningColour};
  }
  if (status.running) return {kBadgeRunning, kRunningColour};
  return {kBadgeIdle, kMutedText};
}

FrameStyle card_frame_style() {
  return FrameStyle{.fill = kCardFill,
                    .border = kCardBorder,
                    .border_width = 1.0F,
                    .margin_x = 16.0F,
                    .margin_y = 14.0F,
                    .corner_radius = 14.0F,
                    .full_width = true};
}

void draw_header(const MainWindow& window, Ui& ui, WindowCommands& commands) {
  ui.begin_row("header");
  const TextStyle title{.size = kTitleTextSize, .colour = kBrightText, .strong = true};
  if (ui.drag_label("title", kTitleText, title)) commands.start_drag();

  ui.begin_stack("version");
  const TextStyle muted{.size = kBodyTextSize, .colour = kMutedText};
  ui.label("release", vantorine::kReleaseText, muted);
  ui.label("build", vantorine::kBuildOnlyText, muted);
  ui.tooltip(vantorine::kBuildText);
  ui.end_stack();

  ui.begin_trailing("status");
  const StatusBadge badge = status_badge(window.status);
  ui.pill("status-pill", badge.text, badge.colour);
  ui.end_trailing();
  ui.end_row();
}

void draw_main_column(MainWindow& window, Ui& ui, FrameServices& services) {
  ui.set_item_spacing_y(kColumnItemSpacing);
  draw_header(window, ui, services.commands);
  // Every card of this frame shows the same snapshot: the hero button's start or stop, which
  // replaces it, is acted on once the column is drawn.
  const bool share_clicked = draw_hero_card(window, ui);
  if (window.updater) {
    // The column asks the service itself for this decision and hands the card that status.
    const UpdateStatus update = window.updater->update_status();
    if (!std::holds_alternative<UpdateIdle>(update.state)) {
      draw_update_card(ui, update, window.status.running, window.notice, *window.updater);
    }
  }
  draw_connection_settings(window, ui, services.clipboard);
  if (window.status.running) draw_addresses_card(window, ui, services.clipboard);
  draw_picture_settings(window, ui, window.status.running);
  draw_status_lines(window, ui);
  if (share_clicked) toggle_sharing(window);
}

std::span<const std::string_view> header_texts() {
  return kHeaderTexts;
}

}  // namespace corvane
