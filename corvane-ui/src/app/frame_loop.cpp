#include "app/main_window.h"

#include <array>
#include <variant>

#include "cards/main_column.h"
#include "fonts/window_texts.h"
#include "tray/tray_channel.h"

namespace corvane {

namespace {

// The fixed texts this file draws, each written here once; the window's fonts carry their
// glyphs (window_texts).
constexpr char kStoppedNotice[] = "共享已停止";
constexpr char kPasswordFailedPrefix[] = "生成密码失败: ";
constexpr char kStartFailedPrefix[] = "启动失败: ";
constexpr char kCopiedPrefix[] = "已复制: ";
constexpr char kCopyFailedPrefix[] = "复制失败: ";
constexpr auto kNoticeTexts =
    std::to_array<std::string_view>({kStoppedNotice, kPasswordFailedPrefix, kSharingStartedNotice,
                                     kStartFailedPrefix, kCopiedPrefix, kCopyFailedPrefix});

bool refresh_due(const MainWindow& window, vantorine::platform::MonoTime now) {
  return now - window.last_refresh >= kStatusRefreshInterval;
}

void act_on_tray_command(MainWindow& window, FrameServices& services, TrayCommand command) {
  switch (command) {
    case TrayCommand::Show:
      services.commands.set_visible(true);
      break;
    case TrayCommand::Toggle:
      toggle_sharing(window);
      break;
    case TrayCommand::CopyAddr:
      // While stopped there is no local address: no clipboard change and no notice.
      if (window.status.local_url) {
        copy_to_clipboard(services.clipboard, *window.status.local_url, window.notice);
      }
      break;
    case TrayCommand::Quit:
      quit_window(window);
      break;
  }
}

}  // namespace

void quit_window(MainWindow& window) {
  if (window.quitting) return;
  window.sharing->stop_sharing_keep_preferences();
  window.quitting = true;
}

void update_window(MainWindow& window, FrameServices& services, Ui& ui) {
  // 1. Status refresh, at most once per interval however often frames come.
  if (refresh_due(window, services.clock.now())) {
    window.status = window.sharing->status_snapshot();
    window.last_refresh = services.clock.now();
  }

  // 2.-3. The updater's restart request quits like the tray's Quit.
  const UpdateStatus update = window.updater->update_status();
  if (update.restart_requested) quit_window(window);

  // 4. Periodic frames only while something changes by itself.
  if (window.status.running || !std::holds_alternative<UpdateIdle>(update.state)) {
    services.commands.repaint_after(kBusyRepaintInterval);
  }

  // 5. One tray command per frame.
  if (window.tray) {
    if (const auto command = take_tray_command(window.tray->commands())) {
      act_on_tray_command(window, services, *command);
    }
  }

  // 6. While quitting, every frame asks to close until the loop ends.
  if (window.quitting) services.commands.close();

  // 7. The main column.
  draw_main_column(window, ui, services);
}

void handle_close_request(MainWindow& window, WindowCommands& commands) {
  if (window.quitting) return;
  // Only an icon on screen can bring a hidden window back: a tray whose channel has closed (its
  // bus connection was lost) or whose host has gone (the panel quit) is as good as none.
  if (window.tray && !window.tray->commands().closed() && window.tray->icon_shown()) {
    commands.cancel_close();
    commands.set_visible(false);
    return;
  }
  // No tray: a hidden window could never come back, so closing quits.
  quit_window(window);
}

void toggle_sharing(MainWindow& window) {
  if (window.status.running) {
    window.sharing->stop_sharing();
    window.notice = kStoppedNotice;
    window.status = window.sharing->status_snapshot();
    return;
  }
  HostOptions options = window.edited_options;
  if (options.password.empty()) {
    auto generated = window.sharing->generate_access_password();
    if (!generated) {
      window.notice = kPasswordFailedPrefix + generated.error_text();
      return;
    }
    options.password = generated.value();
    window.edited_options.password = std::move(generated.value());
  }
  const auto started = window.sharing->start_sharing(options);
  window.notice =
      started ? std::string(kSharingStartedNotice) : kStartFailedPrefix + started.error_text();
  window.status = window.sharing->status_snapshot();
}

void copy_to_clipboard(Clipboard& clipboard, std::string_view text, std::string& notice) {
  const auto copied = clipboard.set_text(text);
  if (copied) {
    notice = kCopiedPrefix;
    notice.append(text);
  } else {
    notice = kCopyFailedPrefix + copied.error_text();
  }
}

std::span<const std::string_view> notice_texts() {
  return kNoticeTexts;
}

}  // namespace corvane
