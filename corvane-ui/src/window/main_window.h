#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "contracts/host_options.h"
#include "contracts/sharing_backend.h"
#include "contracts/update_service.h"
#include "platform/clock.h"
#include "tray/tray.h"
#include "window/window_commands.h"

namespace corvane {

// The window's record and the actions on it that both the frame loop (app/) and the cards
// (cards/) take.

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

// Starts sharing when the last snapshot says it is stopped, else stops it; reports in `notice`.
void toggle_sharing(MainWindow& window);

// Puts `text` on the clipboard and reports it in `notice` ("已复制: …" or "复制失败: …").
void copy_to_clipboard(Clipboard& clipboard, std::string_view text, std::string& notice);

// The teardown of quitting, run at most once: stops sharing without touching the saved
// preferences and marks the window as quitting.
void quit_window(MainWindow& window);

}  // namespace corvane
