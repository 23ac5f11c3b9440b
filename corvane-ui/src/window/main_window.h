#pragma once

#include <memory>
#include <string>

#include "app/window_commands.h"
#include "contracts/host_options.h"
#include "drawing/ui.h"
#include "native/sharing_backend.h"
#include "platform/clock.h"
#include "tray/tray.h"
#include "updater/update_service.h"

namespace corvane {

// The window's state, built once by create_app and owned by the event loop. The members are
// destroyed in reverse order: the tray first (its threads stop sending), then the update
// service, and the sharing controller last (its destruction runs its teardown).
struct MainWindow {
  std::unique_ptr<SharingBackend> sharing;
  std::unique_ptr<UpdateService> updater;
  HostOptions edited_options;  // what the window edits; what a start passes to the controller
  SharingStatus status;        // the latest snapshot; every card reads it
  std::string notice;          // one line at the bottom of the main column; empty: none
  vantorine::platform::MonoTime last_refresh{};  // when `status` was taken
  bool quitting = false;                         // set once, never cleared
  bool show_password = false;
  std::unique_ptr<Tray> tray;  // absent when there is no tray
};

// What a frame reaches besides the window record.
struct FrameServices {
  WindowCommands& commands;
  Clipboard& clipboard;
  const vantorine::platform::Clock& clock;
};

// The notice of a successful start, which the status lines show differently while the remote
// side is not ready.
inline constexpr char kSharingStartedNotice[] = "共享已开始";

// The status is refreshed when at least this long has passed since the last snapshot.
inline constexpr auto kStatusRefreshInterval = std::chrono::milliseconds(500);
// While sharing runs or the updater has something to show, frames come at least this often.
inline constexpr auto kBusyRepaintInterval = std::chrono::milliseconds(500);

// One frame: status refresh, update status, restart request, repaint timer, tray command,
// quit, then the main column drawn through `ui`.
void update_window(MainWindow& window, FrameServices& services, Ui& ui);

// The window system delivered a close request (close button, Alt+F4, WM_DELETE_WINDOW); it takes
// effect at once, whenever it comes. While quitting the close goes through. With a tray whose
// icon is on screen the close is withdrawn and the window hidden. Otherwise closing is the way
// out: it quits as the tray's Quit would (the teardown that keeps the saved preferences) and
// lets the close through.
void handle_close_request(MainWindow& window, WindowCommands& commands);

// Starts sharing when the last snapshot says it is stopped, else stops it; reports in `notice`.
void toggle_sharing(MainWindow& window);

// Puts `text` on the clipboard and reports it in `notice` ("已复制: …" or "复制失败: …").
void copy_to_clipboard(Clipboard& clipboard, std::string_view text, std::string& notice);

// The teardown of quitting, run at most once: stops sharing without touching the saved
// preferences and marks the window as quitting.
void quit_window(MainWindow& window);

}  // namespace corvane
