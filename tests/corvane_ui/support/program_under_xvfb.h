#pragma once

// GoogleTest before Xlib, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <X11/Xlib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/xvfb.h"

namespace corvane::testing {

// What every test of the desktop program's real window shares: one Xvfb for the suite with an
// open connection, a temporary folder per case that holds the program's own user folders (so
// the program never touches the real user's files), and the ways a user meets the window: its
// UI trace, XTest clicks and wheel turns, and the X clipboard.
class ProgramUnderXvfbTest : public ::testing::Test {
 protected:
  // `folder_name` prefixes the case's temporary folder, so that a folder left behind names its
  // suite.
  explicit ProgramUnderXvfbTest(std::string folder_name) : folder_name_(std::move(folder_name)) {}

  static void SetUpTestSuite() { start_display(); }
  static void TearDownTestSuite();
  // Starts the suite's Xvfb (XvfbServer::start tries again when a start loses its display number).
  static void start_display();

  // Skips the case without Xvfb; makes the folder with "home", "local-app-data", "runtime"
  // (private to the user, as the runtime folder must be) and "config" in it.
  void SetUp() override;
  void TearDown() override;

  // The settings that put a program on the suite's display, with Mesa's software OpenGL and the
  // case's user folders, as NAME and value.
  std::vector<std::pair<std::string, std::string>> program_environment() const;
  // The same as NAME=value arguments for /usr/bin/env.
  std::vector<std::string> program_environment_arguments() const;

  // The program's top-level window once it is mapped, waited for up to 30 seconds.
  std::optional<Window> wait_for_window(pid_t pid);
  bool wait_mapped(Window window, bool mapped);

  std::string trace_path() const { return (folder_ / "trace.jsonl").string(); }
  // The latest frame of the UI trace.
  std::optional<nlohmann::json> last_frame() const;
  // The latest frame's item `id` once `match` accepts its text, within `limit`.
  std::optional<nlohmann::json> wait_for(
      const std::string& id, const std::function<bool(const std::string&)>& match,
      std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Waits until the latest frame's item `id` shows `text`; answers that item.
  std::optional<nlohmann::json> wait_for_text(
      const std::string& id, const std::string& text,
      std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Waits until the latest frame has no item `id`.
  bool wait_for_absence(const std::string& id);

  // Moves the pointer to a point of the window (its pixels) and clicks the left button there.
  void click_at(Window window, int x, int y);
  // Turns the wheel `notches` steps over the window's middle (button 5 down, 4 up).
  void scroll(Window window, int notches, unsigned int button = 5);

  // The X clipboard's text, empty when nothing owns it.
  std::string clipboard_text() const;
  // The clipboard's text once it is `wanted`, or what it holds after five seconds.
  std::string wait_for_clipboard(const std::string& wanted) const;

  static inline vantorine::testing::XvfbServer* xvfb_ = nullptr;
  static inline Display* display_ = nullptr;
  std::filesystem::path folder_;

 private:
  std::string folder_name_;
};

}  // namespace corvane::testing
