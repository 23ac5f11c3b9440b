// The real window under Xvfb with Mesa's software OpenGL: the probe program opens the desktop
// program's window with stand-in services (an idle sharing controller that prints its calls, an
// idle updater, no tray), each run with its own HOME and data folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "drawing/colour.h"
#include "support/child_process.h"
#include "support/program_under_xvfb.h"
#include "support/test_paths.h"
#include "support/x_window.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantorine::testing::ChildProcess;

constexpr Colour kExpectedPanel{11, 18, 32};
// The idle pill: muted text (186, 200, 220) scaled by 0.18 as a premultiplied colour, i.e.
// (33, 36, 40, 46), over the panel: 33 + 11 x (1 - 46/255) and so on.
constexpr Colour kExpectedIdlePillFill{42, 51, 66};

bool close_to(Colour a, Colour b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Colour c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

class WindowProgramTest : public testing::ProgramUnderXvfbTest {
 protected:
  WindowProgramTest() : ProgramUnderXvfbTest("corvane-window") {}

  // Starts the probe with the isolated folders; `extra` are more NAME=value settings and
  // `arguments_after` the probe's own arguments.
  std::unique_ptr<ChildProcess> start_probe(const std::vector<std::string>& extra = {},
                                            const std::string& arguments_after = "") {
    auto arguments = program_environment_arguments();
    arguments.push_back("CORVANE_UI_TRACE=" + trace_path());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // Standard error joins standard output, so that the font line can be read.
    arguments.insert(arguments.end(),
                     {"/bin/sh", "-c",
                      "exec '" + vantorine::testing::bin_path("corvane-window-probe") + "' " +
                          arguments_after + " 2>&1"});
    auto child = std::make_unique<ChildProcess>("/usr/bin/env", arguments);
    EXPECT_TRUE(child->started());
    return child;
  }

  // Reads output lines until one starts with `prefix`; every line read is kept in `seen_`.
  std::optional<std::string> line_starting(ChildProcess& child, std::string_view prefix,
                                           std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = child.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      seen_.push_back(*line);
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }

  // The last trace line that holds an item with this id.
  std::optional<nlohmann::json> traced_item(const std::string& id) {
    for (int n = 0; n < 400; ++n) {
      std::ifstream in(trace_path());
      std::string line;
      std::optional<nlohmann::json> found;
      while (std::getline(in, line)) {
        const auto frame = nlohmann::json::parse(line, nullptr, false);
        if (frame.is_discarded()) continue;
        for (const auto& item : frame["items"]) {
          if (item["id"] == id) found = item;
        }
      }
      if (found) return found;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // Reads output lines for a while and answers whether `wanted` came.
  bool output_line(ChildProcess& child, const std::string& wanted,
                   std::chrono::milliseconds limit = 5s) {
    if (std::find(seen_.begin(), seen_.end(), wanted) != seen_.end()) return true;
    return line_starting(child, wanted, limit) == wanted;
  }

  // Closes the window as a window manager does and answers the exit status.
  std::optional<int> close_window(ChildProcess& child, Window window) {
    testing::request_close(display_, window);
    const auto exit = child.wait_exit(5s);
    while (const auto line = child.read_line(1s)) seen_.push_back(*line);
    if (exit != 0) {
      for (const auto& line : seen_) ADD_FAILURE() << "output: " << line;
    }
    return exit;
  }

  std::vector<std::string> seen_;
};

TEST_F(WindowProgramTest, TheIdleWindowOpensWithItsSizeLookAndChineseFont) {
#ifndef CORVANE_TEST_HOOKS
  GTEST_SKIP() << "needs the UI trace (CORVANE_TEST_HOOKS)";
#endif
  // The fixed font list finds WenQuanYi Micro Hei (scripts/install-deps) alone under the root
  // the test gives it, whatever fonts the machine has.
  const fs::path micro_hei = folder_ / "font-root/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
  fs::create_directories(micro_hei.parent_path());
  fs::create_symlink("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", micro_hei);
  auto probe = start_probe({"CORVANE_TEST_CJK_FONT_ROOT=" + (folder_ / "font-root").string()});
  // The Chinese font line names the file used.
  const auto font_line = line_starting(*probe, "[corvane-ui]");
  ASSERT_TRUE(font_line.has_value());
  EXPECT_EQ(*font_line, "[corvane-ui] CJK 字体已加载: " + micro_hei.string());

  const auto window = wait_for_window(probe->pid());
  ASSERT_TRUE(window.has_value()) << "no mapped window \"Corvane\" for the program's pid";
  const auto size = testing::window_size(display_, *window);
  EXPECT_EQ(size.width, 560);
  EXPECT_EQ(size.height, 760);
  const auto minimum = testing::minimum_size(display_, *window);
  ASSERT_TRUE(minimum.has_value());
  EXPECT_EQ(minimum->width, 480);
  EXPECT_EQ(minimum->height, 620);
  const auto icon = testing::icon_size(display_, *window);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 128);
  EXPECT_EQ(icon->height, 128);

  // The pill's place comes from the trace; its colours from the screen.
  const auto pill = traced_item("status-pill");
  ASSERT_TRUE(pill.has_value());
  EXPECT_EQ((*pill)["text"], "共享未启动");
  EXPECT_EQ((*pill)["kind"], "pill");
  EXPECT_EQ((*pill)["colour"], nlohmann::json({186, 200, 220, 255}));
  const int pill_x = (*pill)["rect"][0];
  const int pill_y = (*pill)["rect"][1];
  const int pill_width = (*pill)["rect"][2];
  const int pill_height = (*pill)["rect"][3];
  ASSERT_GT(pill_width, 20);
  EXPECT_LE(pill_x + pill_width, 560);

  std::optional<testing::Screenshot> shot;
  Colour panel;
  Colour pill_fill;
  for (int n = 0; n < 100; ++n) {
    shot = testing::screenshot(display_, *window);
    ASSERT_TRUE(shot.has_value());
    panel = shot->at(280, 740);
    pill_fill = shot->at(pill_x + 4, pill_y + pill_height / 2);
    if (close_to(panel, kExpectedPanel, 0) && close_to(pill_fill, kExpectedIdlePillFill, 2)) break;
    std::this_thread::sleep_for(100ms);
  }
  if (const char* folder = std::getenv("CORVANE_SCREENSHOT_DIR")) {
    shot->write_ppm(std::string(folder) + "/idle-window.ppm");
  }
  EXPECT_TRUE(close_to(panel, kExpectedPanel, 0)) << describe(panel);
  EXPECT_TRUE(close_to(pill_fill, kExpectedIdlePillFill, 2)) << describe(pill_fill);
  // The pill's glyphs are drawn in the muted colour: their solid strokes reach it.
  bool text_pixel = false;
  for (int y = pill_y; y < pill_y + pill_height && !text_pixel; ++y) {
    for (int x = pill_x; x < pill_x + pill_width && !text_pixel; ++x) {
      text_pixel = close_to(shot->at(x, y), kMutedText, 8);
    }
  }
  EXPECT_TRUE(text_pixel) << "no pixel of the pill's text in (186,200,220)";

  // Without a tray, closing the window quits: the teardown that keeps the preferences runs and
  // the event loop ends.
  const auto exit = close_window(*probe, *window);
  ASSERT_TRUE(exit.has_value()) << "still running 5 s after the close request";
  EXPECT_EQ(*exit, 0);
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "stop_sharing_keep_preferences"), 1);
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "stop_sharing"), 0);
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "event loop ended"), 1);
}

TEST_F(WindowProgramTest, WithoutAChineseFontTheWarningIsPrintedAndTheWindowStillOpens) {
#ifndef CORVANE_TEST_HOOKS
  GTEST_SKIP() << "needs the font-folder override (CORVANE_TEST_HOOKS)";
#endif
  // The fixed list points into an empty folder and the font configuration knows no fonts.
  fs::create_directories(folder_ / "no-fonts");
  std::ofstream(folder_ / "fonts.conf")
      << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
      << "<cachedir>" << (folder_ / "fc-cache").string() << "</cachedir>\n</fontconfig>\n";
  auto probe = start_probe({"CORVANE_TEST_CJK_FONT_ROOT=" + (folder_ / "no-fonts").string(),
                            "FONTCONFIG_FILE=" + (folder_ / "fonts.conf").string()});
  const auto font_line = line_starting(*probe, "[corvane-ui]");
  ASSERT_TRUE(font_line.has_value());
  EXPECT_EQ(*font_line, "[corvane-ui] 警告: 未找到中文字体,中文将显示为方框(候选列表见 fonts.rs)");
  const auto window = wait_for_window(probe->pid());
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(testing::window_size(display_, *window).width, 560);
  ASSERT_TRUE(traced_item("status-pill").has_value()) << "the window draws without the font";
  const auto exit = close_window(*probe, *window);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 0);
}

TEST_F(WindowProgramTest, WithATrayCloseHidesAndTrayCommandsReachTheHiddenWindow) {
#ifndef CORVANE_TEST_HOOKS
  GTEST_SKIP() << "needs the UI trace (CORVANE_TEST_HOOKS)";
#endif
  const std::string fifo = (folder_ / "tray").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto probe = start_probe({}, "--tray-fifo '" + fifo + "'");
  const auto window = wait_for_window(probe->pid());
  ASSERT_TRUE(window.has_value());
  // Opening the pipe waits for the probe's tray thread at its other end.
  std::ofstream tray(fifo);
  const auto send = [&tray](const char* command) { tray << command << '\n' << std::flush; };
  ASSERT_TRUE(wait_for_text("status-pill", "共享未启动").has_value());

  // Close hides the window; the program and its share go on.
  testing::request_close(display_, *window);
  ASSERT_TRUE(wait_mapped(*window, false)) << "the window did not hide";
  EXPECT_FALSE(probe->wait_exit(300ms).has_value());

  // A tray command reaches the hidden window's loop, which acts on it and comes back on screen.
  send("toggle");
  EXPECT_TRUE(output_line(*probe, "start_sharing password=probe-password"));
  ASSERT_TRUE(wait_mapped(*window, true)) << "the window did not come back";
  const auto pill = wait_for_text("status-pill", "共享正在运行");
  ASSERT_TRUE(pill.has_value());
  EXPECT_EQ((*pill)["colour"], nlohmann::json({101, 223, 176, 255}));
  // The running pill: (101, 223, 176) scaled by 0.18 over the panel.
  const int x = (*pill)["rect"][0].get<int>() + 4;
  const int y = (*pill)["rect"][1].get<int>() + (*pill)["rect"][3].get<int>() / 2;
  Colour fill;
  for (int n = 0; n < 50; ++n) {
    fill = testing::screenshot(display_, *window)->at(x, y);
    if (close_to(fill, Colour{27, 55, 58}, 2)) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(close_to(fill, Colour{27, 55, 58}, 2)) << describe(fill);

  // Copying the local address from the tray while hidden fills the X clipboard.
  testing::request_close(display_, *window);
  ASSERT_TRUE(wait_mapped(*window, false));
  send("copy_addr");
  ASSERT_TRUE(wait_mapped(*window, true));
  EXPECT_EQ(clipboard_text(), "http://127.0.0.1:8787");
  EXPECT_TRUE(wait_for_text("notice", "已复制: http://127.0.0.1:8787").has_value());

  // Quit runs the teardown that keeps the preferences, once, and ends the program.
  send("quit");
  const auto exit = probe->wait_exit(5s);
  ASSERT_TRUE(exit.has_value()) << "still running 5 s after quit";
  while (const auto line = probe->read_line(1s)) seen_.push_back(*line);
  EXPECT_EQ(*exit, 0);
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "stop_sharing_keep_preferences"), 1);
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "stop_sharing"), 0);
}

TEST_F(WindowProgramTest, TheHiddenWindowStillSeesTheUpdatersRestartRequestAndQuits) {
  // The restart request wakes nothing: the loop, hidden and without input, must tick by itself.
  const std::string fifo = (folder_ / "tray").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string trigger = (folder_ / "restart").string();
  auto probe = start_probe({}, "--tray-fifo '" + fifo + "' --restart-when '" + trigger + "'");
  const auto window = wait_for_window(probe->pid());
  ASSERT_TRUE(window.has_value());
  std::ofstream tray(fifo);
  testing::request_close(display_, *window);
  ASSERT_TRUE(wait_mapped(*window, false));
  ASSERT_FALSE(probe->wait_exit(500ms).has_value()) << "closing with a tray must not quit";
  std::ofstream(trigger) << "ready";
  const auto exit = probe->wait_exit(5s);
  ASSERT_TRUE(exit.has_value()) << "the hidden window never acted on the restart request";
  while (const auto line = probe->read_line(1s)) seen_.push_back(*line);
  EXPECT_EQ(*exit, 0);
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "stop_sharing_keep_preferences"), 1);
}

TEST_F(WindowProgramTest, AContentScaleOfOneAndAHalfScalesTheWindowItsLimitsAndItsText) {
#ifndef CORVANE_TEST_HOOKS
  GTEST_SKIP() << "needs the UI trace (CORVANE_TEST_HOOKS)";
#endif
  // GLFW takes the content scale from the X resource Xft.dpi (96 dots per inch = 1).
  ASSERT_EQ(xvfb_->run("sh -c 'echo Xft.dpi: 144 | xrdb -nocpp -merge'"), 0);
  auto probe = start_probe();
  const auto window = wait_for_window(probe->pid());
  xvfb_->run("xrdb -remove");
  ASSERT_TRUE(window.has_value());
  const auto size = testing::window_size(display_, *window);
  EXPECT_EQ(size.width, 840);
  EXPECT_EQ(size.height, 1140);
  const auto minimum = testing::minimum_size(display_, *window);
  ASSERT_TRUE(minimum.has_value());
  EXPECT_EQ(minimum->width, 720);
  EXPECT_EQ(minimum->height, 930);
  const auto title = traced_item("title");
  ASSERT_TRUE(title.has_value());
  // 24-point text at 1.5 pixels per point: an em of 36 pixels in DejaVu Sans's line of
  // 1.164 em.
  EXPECT_EQ((*title)["rect"][3], 42);
  ASSERT_TRUE(close_window(*probe, *window).has_value());
}

// Just enough of a window manager to see the window ask to be moved: it maps and configures
// what it is asked to, and lists _NET_WM_MOVERESIZE as supported.
class MoveRecordingWindowManager {
 public:
  explicit MoveRecordingWindowManager(const std::string& display_name)
      : display_(XOpenDisplay(display_name.c_str())) {
    root_ = DefaultRootWindow(display_);
    move_resize_ = XInternAtom(display_, "_NET_WM_MOVERESIZE", False);
    supported_ = XInternAtom(display_, "_NET_SUPPORTED", False);
    XChangeProperty(display_, root_, supported_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&move_resize_), 1);
    XSelectInput(display_, root_, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~MoveRecordingWindowManager() {
    XDeleteProperty(display_, root_, supported_);
    XCloseDisplay(display_);  // gives up the redirection
  }

  // Handles what has arrived; answers the _NET_WM_MOVERESIZE messages seen so far.
  const std::vector<XClientMessageEvent>& pump() {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapRequest) {
        XMapWindow(display_, event.xmaprequest.window);
      } else if (event.type == ConfigureRequest) {
        const XConfigureRequestEvent& request = event.xconfigurerequest;
        XWindowChanges changes{
            request.x,     request.y,     request.width, request.height, request.border_width,
            request.above, request.detail};
        XConfigureWindow(display_, request.window, static_cast<unsigned>(request.value_mask),
                         &changes);
      } else if (event.type == ClientMessage && event.xclient.message_type == move_resize_) {
        moves_.push_back(event.xclient);
      }
    }
    XFlush(display_);
    return moves_;
  }

 private:
  Display* display_;
  Window root_ = None;
  Atom move_resize_ = None;
  Atom supported_ = None;
  std::vector<XClientMessageEvent> moves_;
};

TEST_F(WindowProgramTest, DraggingTheTitleAsksTheWindowManagerToMoveTheWindowOnce) {
#ifndef CORVANE_TEST_HOOKS
  GTEST_SKIP() << "needs the UI trace (CORVANE_TEST_HOOKS)";
#endif
  MoveRecordingWindowManager manager(xvfb_->display());
  auto probe = start_probe();
  std::optional<Window> window;
  for (int n = 0; n < 400 && !window; ++n) {
    manager.pump();
    window = testing::find_window(display_, probe->pid(), "Corvane");
    if (window && !testing::window_mapped(display_, *window)) window.reset();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(window.has_value());
  const auto title = traced_item("title");
  ASSERT_TRUE(title.has_value());
  Window child = None;
  int x = 0;
  int y = 0;
  XTranslateCoordinates(display_, *window, DefaultRootWindow(display_),
                        (*title)["rect"][0].get<int>() + 10, (*title)["rect"][1].get<int>() + 10,
                        &x, &y, &child);
  // Press on the title and move well past the drag threshold, in small steps.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(200ms);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XSync(display_, False);
  for (int step = 1; step <= 20; ++step) {
    std::this_thread::sleep_for(30ms);
    XTestFakeMotionEvent(display_, -1, x + step * 2, y + step, CurrentTime);
    XSync(display_, False);
    manager.pump();
  }
  for (int n = 0; n < 20; ++n) {
    std::this_thread::sleep_for(50ms);
    manager.pump();
  }
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
  const auto& moves = manager.pump();
  ASSERT_EQ(moves.size(), 1U) << "one hand-over per press, not one per frame";
  EXPECT_EQ(moves[0].window, *window);
  EXPECT_EQ(moves[0].data.l[2], 8);  // _NET_WM_MOVERESIZE_MOVE
  EXPECT_EQ(moves[0].data.l[3], 1);  // the left button
  EXPECT_EQ(moves[0].data.l[4], 1);  // asked by a normal application
  EXPECT_GT(moves[0].data.l[0], x);  // where the pointer was when the drag began
  EXPECT_GE(moves[0].data.l[1], y);
  ASSERT_TRUE(close_window(*probe, *window).has_value());
}

TEST_F(WindowProgramTest, AWindowSystemThatCannotStartIsReportedAsAnError) {
  auto probe = start_probe({"DISPLAY="});
  const auto error = line_starting(*probe, "Error: ");
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with("Error: window system: X11: ")) << *error;
  EXPECT_EQ(probe->wait_exit(5s), 1);
}

}  // namespace
}  // namespace corvane
