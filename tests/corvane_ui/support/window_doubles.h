#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/sharing_backend.h"
#include "contracts/update_service.h"
#include "tray/tray.h"
#include "window/main_window.h"
#include "window/window_commands.h"

namespace corvane::testing {

// A sharing controller that answers from a script and logs every call ("start", "stop",
// "stop_keep", "password", "snapshot") into a log the test owns.
class ScriptedSharing final : public SharingBackend {
 public:
  explicit ScriptedSharing(std::vector<std::string>& log) : log_(log) {}

  SharingStatus status;  // what every snapshot answers
  std::optional<std::string> start_refusal;
  std::optional<std::string> password_failure;
  std::string next_password = "generated-pw";
  std::vector<HostOptions> starts;  // the options of every start
  bool start_sets_running = true;   // a successful start makes the next snapshots say running

  vantorine::Result<void> start_sharing(const HostOptions& options) override {
    log_.push_back("start");
    starts.push_back(options);
    if (start_refusal) return vantorine::make_error(*start_refusal);
    if (start_sets_running) {
      status.running = true;
      status.local_url = "http://127.0.0.1:" + std::to_string(options.port);
    }
    return {};
  }
  void stop_sharing() override {
    log_.push_back("stop");
    status.running = false;
    status.local_url.reset();
  }
  void stop_sharing_keep_preferences() override {
    log_.push_back("stop_keep");
    status.running = false;
    status.local_url.reset();
  }
  vantorine::Result<std::string> generate_access_password() override {
    log_.push_back("password");
    if (password_failure) return vantorine::make_error(*password_failure);
    return next_password;
  }
  SharingStatus status_snapshot() override {
    log_.push_back("snapshot");
    return status;
  }

 private:
  std::vector<std::string>& log_;
};

class ScriptedUpdates final : public UpdateService {
 public:
  UpdateStatus status{UpdateIdle{}, "0.1.3", std::nullopt, false};
  int checks = 0;
  UpdateStatus update_status() override { return status; }
  void request_update_check() override { ++checks; }
  vantorine::Status request_install_update() override { return {}; }
};

// Records the window commands as words: "visible:1", "visible:0", "close", "cancel_close",
// "repaint:500", "drag".
class RecordingCommands final : public WindowCommands {
 public:
  std::vector<std::string> log;
  void set_visible(bool visible) override { log.push_back(visible ? "visible:1" : "visible:0"); }
  void close() override { log.push_back("close"); }
  void cancel_close() override { log.push_back("cancel_close"); }
  void repaint_after(std::chrono::milliseconds delay) override {
    log.push_back("repaint:" + std::to_string(delay.count()));
  }
  void start_drag() override { log.push_back("drag"); }
};

class RecordingClipboard final : public Clipboard {
 public:
  std::vector<std::string> texts;
  std::optional<std::string> failure;
  vantorine::Status set_text(std::string_view text) override {
    if (failure) return vantorine::make_error(*failure);
    texts.emplace_back(text);
    return {};
  }
};

// A tray whose commands the test sends itself.
class ScriptedTray final : public Tray {
 public:
  explicit ScriptedTray(std::function<void()> wake = {})
      : channel_(TrayChannel::make(std::move(wake))) {}
  TrayCommandReceiver& commands() override { return channel_.receiver; }
  bool icon_shown() const override { return icon_shown_; }
  TrayCommandSender& sender() { return channel_.sender; }
  // Whether the tray says its icon is on screen (its host came or went).
  void set_icon_shown(bool shown) { icon_shown_ = shown; }

 private:
  TrayChannel channel_;
  bool icon_shown_ = true;
};

}  // namespace corvane::testing
