#include "app/frame_loop.h"

#include <variant>

#include "cards/main_column.h"
#include "tray/tray_channel.h"

namespace corvane {

namespace {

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

}  // namespace corvane
