/*
 * Implements the shared fixture: one Xvfb and one display connection per suite, held in static
 * members, and a fresh temporary folder per case. The wait helpers poll at fixed steps and give up
 * after a fixed count. The trace helpers reread the program's JSON-lines trace file on every step
 * and look only at its last parseable line. Input goes in through XTest on the suite's display,
 * and the clipboard is read by running xclip against the same display.
 */
#include "support/program_under_xvfb.h"

#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/x_window.h"

namespace corvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

void ProgramUnderXvfbTest::start_display() {
  // release moves the server into the raw static pointer, which TearDownTestSuite deletes. The
  // display is opened only when a server started, so a null display_ is what SetUp tests.
  xvfb_ = vantorine::testing::XvfbServer::start(1280, 1024, 24).release();
  if (xvfb_) display_ = XOpenDisplay(xvfb_->display().c_str());
}

void ProgramUnderXvfbTest::TearDownTestSuite() {
  if (display_) XCloseDisplay(display_);
  delete xvfb_;
  display_ = nullptr;
  xvfb_ = nullptr;
}

void ProgramUnderXvfbTest::SetUp() {
  if (!display_) GTEST_SKIP() << "Xvfb could not be started";
  // mkdtemp replaces the six X's in place with unique characters and creates the folder under the
  // system temporary folder.
  std::string pattern = (fs::temp_directory_path() / (folder_name_ + "-XXXXXX")).string();
  folder_ = mkdtemp(pattern.data());
  for (const char* sub : {"home", "local-app-data", "runtime", "config"}) {
    fs::create_directories(folder_ / sub);
  }
  // owner_all leaves read, write and search for the owner only (0700).
  fs::permissions(folder_ / "runtime", fs::perms::owner_all);
}

void ProgramUnderXvfbTest::TearDown() {
  if (!folder_.empty()) fs::remove_all(folder_);
}

std::vector<std::pair<std::string, std::string>> ProgramUnderXvfbTest::program_environment() const {
  return {
      {"DISPLAY", xvfb_->display()},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      {"HOME", (folder_ / "home").string()},
      {"LOCALAPPDATA", (folder_ / "local-app-data").string()},
      {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
      {"XDG_CONFIG_HOME", (folder_ / "config").string()},
      // Mesa's software driver leaves two blocks behind at exit, in a library it has already
      // unloaded, so LeakSanitizer can neither name nor suppress them; the window code's own
      // allocations are checked by the in-process tests.
      {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"},
  };
}

std::vector<std::string> ProgramUnderXvfbTest::program_environment_arguments() const {
  std::vector<std::string> arguments;
  // Each pair becomes one NAME=value string, e.g. LIBGL_ALWAYS_SOFTWARE and 1 become
  // "LIBGL_ALWAYS_SOFTWARE=1".
  for (const auto& [name, value] : program_environment()) arguments.push_back(name + "=" + value);
  return arguments;
}

std::optional<Window> ProgramUnderXvfbTest::wait_for_window(pid_t pid) {
  // 600 steps of 50 ms. A window that is found but not yet mapped keeps the loop going.
  for (int n = 0; n < 600; ++n) {
    if (const auto window = find_window(display_, pid, "Corvane")) {
      if (window_mapped(display_, *window)) return window;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

bool ProgramUnderXvfbTest::wait_mapped(Window window, bool mapped) {
  // 100 steps of 50 ms, so about five seconds for the window to reach the wanted state.
  for (int n = 0; n < 100; ++n) {
    if (window_mapped(display_, window) == mapped) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::optional<json> ProgramUnderXvfbTest::last_frame() const {
  std::ifstream in(trace_path());
  std::string line;
  std::optional<json> frame;
  while (std::getline(in, line)) {
    // allow_exceptions false turns a bad line, such as one still being written, into a discarded
    // value that is skipped, so the last complete line wins. A missing file leaves the result
    // empty.
    auto parsed = json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) frame = std::move(parsed);
  }
  return frame;
}

std::optional<json> ProgramUnderXvfbTest::wait_for(
    const std::string& id, const std::function<bool(const std::string&)>& match,
    std::chrono::milliseconds limit) {
  // Only the latest frame is checked on each step, so an item that matched in an earlier frame but
  // not in the last one is not reported.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto frame = last_frame()) {
      for (const auto& item : (*frame)["items"]) {
        if (item["id"] == id && match(item["text"].get<std::string>())) return item;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

std::optional<json> ProgramUnderXvfbTest::wait_for_text(const std::string& id,
                                                        const std::string& text,
                                                        std::chrono::milliseconds limit) {
  return wait_for(
      id, [&](const std::string& seen) { return seen == text; }, limit);
}

bool ProgramUnderXvfbTest::wait_for_absence(const std::string& id) {
  // 200 steps of 50 ms. While no readable frame exists yet, the item is not taken as absent.
  for (int n = 0; n < 200; ++n) {
    if (const auto frame = last_frame()) {
      bool found = false;
      for (const auto& item : (*frame)["items"]) found = found || item["id"] == id;
      if (!found) return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void ProgramUnderXvfbTest::click_at(Window window, int x, int y) {
  int root_x = 0;
  int root_y = 0;
  Window child = None;
  // Converts window pixels to root coordinates, which the XTest motion needs; screen -1 means the
  // current screen.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &root_x, &root_y,
                        &child);
  XTestFakeMotionEvent(display_, -1, root_x, root_y, CurrentTime);
  // XSync makes the server handle each fake event before the pause. The pauses give the program
  // time to see the pointer arrive, and the press before the release.
  XSync(display_, False);
  std::this_thread::sleep_for(150ms);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(80ms);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

void ProgramUnderXvfbTest::scroll(Window window, int notches, unsigned int button) {
  const auto size = window_size(display_, window);
  int root_x = 0;
  int root_y = 0;
  Window child = None;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), size.width / 2,
                        size.height / 2, &root_x, &root_y, &child);
  XTestFakeMotionEvent(display_, -1, root_x, root_y, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(100ms);
  for (int n = 0; n < notches; ++n) {
    // Each notch is one press and release of the wheel button, synced and spaced 40 ms apart. The
    // final 400 ms lets the program settle after scrolling.
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(40ms);
  }
  std::this_thread::sleep_for(400ms);
}

std::string ProgramUnderXvfbTest::clipboard_text() const {
  // Runs xclip through the shell with DISPLAY set, so it reads the suite's server. Its errors go
  // to /dev/null, and a failed popen or an empty clipboard leaves the text empty.
  const std::string command =
      "DISPLAY=" + xvfb_->display() + " xclip -o -selection clipboard 2>/dev/null";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

std::string ProgramUnderXvfbTest::wait_for_clipboard(const std::string& wanted) const {
  std::string text;
  // 50 tries 100 ms apart; the last text read is returned even when it never matched.
  for (int n = 0; n < 50; ++n) {
    text = clipboard_text();
    if (text == wanted) break;
    std::this_thread::sleep_for(100ms);
  }
  return text;
}

}  // namespace corvane::testing
