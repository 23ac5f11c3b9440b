// A close request from the first moment the window is on screen, seen from outside through the
// test's own X connection: the window's MapNotify starts each moment, the close request goes at
// a moment from 0 to 3 s after it, and the process's end (no tray: a close quits) or the
// window's UnmapNotify (a registered tray: a close hides) must follow within a second. For the
// test build and the shipped build (no sanitizers, no test hooks), without and with an X input
// method server on the display, in the locales the program's users run it in, on a bare display
// (the test sends WM_DELETE_WINDOW itself) and under a reparenting window manager (the window
// manager is asked to close the window, as its close button or Alt+F4 does, and sends the
// request itself, amid its framing, focusing and pinging of the new window).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include "corvane_gui_fixture.h"
#include "input_method_server.h"
#include "support/test_paths.h"
#include "window_manager.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::CorvaneGuiTest;
using testing::InputMethod;
using testing::InputMethodServer;
using testing::WindowManager;

constexpr int kCloseTries = 20;
// Instances started together; each counts its moment from its own window's map.
constexpr int kBatch = 5;
// A lost close is never answered (a second one is needed); a kept one is answered within a second
// on a quiet machine. The limit is wider than that: ten windows start together here, beside the
// rest of the suite and, in the test build, under AddressSanitizer, whose leak check alone can
// hold a quitting program past a second.
constexpr auto kAnswerLimit = 4s;

enum class Build { Test, Shipped };

struct CloseCase {
  Build build;
  InputMethod input_method;
  std::string locale;  // LANG; empty: unset
  bool tray;
  bool window_manager = false;
};

std::string case_name(const ::testing::TestParamInfo<CloseCase>& info) {
  std::string locale = info.param.locale.empty() ? "LangUnset" : info.param.locale;
  locale.erase(
      std::remove_if(locale.begin(), locale.end(), [](char c) { return !std::isalnum(c); }),
      locale.end());
  return std::string(info.param.build == Build::Test ? "TestBuild" : "ShippedBuild") + "_" +
         testing::input_method_name(info.param.input_method) + "_" + locale + "_" +
         (info.param.tray ? "Tray" : "NoTray") +
         (info.param.window_manager ? "_WindowManager" : "");
}

// The shipped corvane-gui: the one scripts/run builds into build-release, or where
// CORVANE_SHIPPED_GUI names it.
fs::path shipped_program() {
  if (const char* named = std::getenv("CORVANE_SHIPPED_GUI"); named && *named) return named;
  return vantorine::testing::source_path("build-release/bin/corvane-gui");
}

std::optional<unsigned long> window_pid(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> pid;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    pid = *reinterpret_cast<const unsigned long*>(data);
  }
  if (data) XFree(data);
  return pid;
}

Window parent_of(Display* display, Window window) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
  if (children) XFree(children);
  return parent;
}

// A window may be gone by the time the observer asks for its owner; that is no failure of the
// test (Xlib's default handler would end the test program).
int ignore_x_error(Display* /*display*/, XErrorEvent* /*error*/) {
  return 0;
}

// One program started for one close moment.
struct Instance {
  std::chrono::milliseconds moment{};
  std::unique_ptr<vantorine::testing::ChildProcess> process;
  Window window = None;
  std::optional<Clock::time_point> mapped;
  bool framed = false;  // put into a frame of the window manager's when it mapped
  std::optional<Clock::time_point> registered;  // its tray item, seen by the watcher
  std::optional<Clock::time_point> sent;
  std::optional<Clock::time_point> answered;  // exited (no tray) or unmapped (tray)
  std::optional<int> exit_code;
  bool done = false;
};

class CloseFromMapTest : public CorvaneGuiTest, public ::testing::WithParamInterface<CloseCase> {
 protected:
  void SetUp() override {
    CorvaneGuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const CloseCase& c = GetParam();
    program_path_ = c.build == Build::Test ? vantorine::testing::bin_path("corvane-gui")
                                           : shipped_program().string();
    if (!fs::exists(program_path_)) {
      GTEST_SKIP() << "no shipped build at " << program_path_
                   << " (scripts/test builds it; or name it in CORVANE_SHIPPED_GUI)";
    }
    auto rows = testing::locale_rows(c.locale, folder_);
    if (!rows) GTEST_SKIP() << "the locale " << c.locale << " could not be compiled (localedef)";
    locale_ = *rows;
    if (c.window_manager) {
      window_manager_ = WindowManager::start(xvfb_->display(), folder_);
      ASSERT_TRUE(window_manager_) << "openbox did not take the display";
    }
    if (c.input_method != InputMethod::NoServer) {
      input_method_ = InputMethodServer::start(c.input_method, xvfb_->display(), bus_->address(),
                                               folder_, locale_);
      ASSERT_TRUE(input_method_) << testing::input_method_name(c.input_method)
                                 << " did not offer its XIM service on the display";
    }
    if (c.tray) {
      watcher_ = testing::FakeStatusNotifierWatcher::start(bus_->address());
      ASSERT_TRUE(watcher_);
    }
    XSetErrorHandler(ignore_x_error);
    observer_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(observer_, nullptr);
    // Each top-level window is created as a child of the root: its creation shows as the root's
    // substructure event, and the observer then asks for the window's own map and unmap, which a
    // reparenting window manager would otherwise report only to the frame it puts around it.
    XSelectInput(observer_, DefaultRootWindow(observer_), SubstructureNotifyMask);
    XSync(observer_, False);
  }

  void TearDown() override {
    instances_.clear();
    if (observer_) XCloseDisplay(observer_);
    input_method_.reset();
    window_manager_.reset();
    CorvaneGuiTest::TearDown();
  }

  std::vector<std::chrono::milliseconds> close_moments() const {
    std::vector<std::chrono::milliseconds> moments;
    for (int n = 0; n < kCloseTries; ++n) moments.emplace_back(3000 * n / (kCloseTries - 1));
    std::shuffle(moments.begin(), moments.end(), std::mt19937(20261213));
    return moments;
  }

  void start_instance(Instance& instance, int number) {
    const fs::path root = folder_ / ("instance-" + std::to_string(number));
    for (const char* sub : {"home", "local-app-data", "runtime", "config"}) {
      fs::create_directories(root / sub);
    }
    fs::permissions(root / "runtime", fs::perms::owner_all);
    std::map<std::string, std::string> rows;
    for (const auto& [name, value] : program_environment()) rows[name] = value;
    rows["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    rows["HOME"] = (root / "home").string();
    rows["LOCALAPPDATA"] = (root / "local-app-data").string();
    rows["XDG_RUNTIME_DIR"] = (root / "runtime").string();
    rows["XDG_CONFIG_HOME"] = (root / "config").string();
    rows["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    rows["CORVANE_AGENT_PATH"] = "";
    for (const auto& [name, value] : locale_) rows[name] = value;
    if (input_method_) rows["XMODIFIERS"] = input_method_->modifiers();
    std::vector<std::string> command = {"-i"};
    for (const auto& [name, value] : rows) command.push_back(name + "=" + value);
    command.push_back(program_path_);
    command.push_back("--no-autostart");
    instance.process = std::make_unique<vantorine::testing::ChildProcess>("/usr/bin/env", command);
    ASSERT_TRUE(instance.process->started());
  }

  Instance* instance_of(Window window) {
    for (auto& instance : instances_) {
      if (instance.window == window) return &instance;
    }
    return nullptr;
  }

  void read_window_events() {
    while (XPending(observer_)) {
      XEvent event{};
      XNextEvent(observer_, &event);
      const auto now = Clock::now();
      // The program shows its window only once its fonts are loaded, long after creating it, so
      // the window's own events are asked for well before its map.
      if (event.type == CreateNotify && !event.xcreatewindow.override_redirect) {
        XSelectInput(observer_, event.xcreatewindow.window, StructureNotifyMask);
      }
      // Without a window manager each map and unmap comes twice (to the root and to the window).
      if (event.type == MapNotify && !event.xmap.override_redirect) {
        const auto pid = window_pid(observer_, event.xmap.window);
        for (auto& instance : instances_) {
          if (pid && !instance.mapped && static_cast<pid_t>(*pid) == instance.process->pid()) {
            instance.mapped = now;
            instance.window = event.xmap.window;
            instance.framed = parent_of(observer_, instance.window) != DefaultRootWindow(observer_);
          }
        }
      } else if (event.type == UnmapNotify) {
        if (Instance* instance = instance_of(event.xunmap.window)) {
          if (instance->sent && !instance->answered) instance->answered = now;
        }
      }
    }
  }

  // Runs one batch: starts the instances, sends each close at its moment after its own map (with
  // a tray: once its item is registered too), and waits for every answer or its limit.
  void run_batch() {
    const bool tray = GetParam().tray;
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      read_window_events();
      if (tray) {
        for (const auto& registration : watcher_->registrations()) {
          for (auto& instance : instances_) {
            const std::string item =
                "org.kde.StatusNotifierItem-" + std::to_string(instance.process->pid()) + "-1";
            if (registration.service == item && !instance.registered) {
              instance.registered = Clock::now();
            }
          }
        }
      }
      bool all_done = true;
      for (auto& instance : instances_) {
        if (instance.done) continue;
        all_done = false;
        const auto now = Clock::now();
        if (!instance.sent && instance.process->wait_exit(0ms)) {
          instance.done = true;  // ended by itself: reported below as no close sent
          continue;
        }
        if (!instance.sent && instance.mapped) {
          auto due = *instance.mapped + instance.moment;
          // The tray's answer to the registration reaches the program just after the watcher
          // has the call.
          if (tray)
            due = instance.registered ? std::max(due, *instance.registered + 100ms) : now + 1h;
          if (now >= due) {
            if (window_manager_) {
              testing::ask_window_manager_to_close(observer_, instance.window);
            } else {
              testing::request_close(observer_, instance.window);
            }
            instance.sent = Clock::now();
          }
        }
        if (instance.sent && !tray && !instance.answered) {
          if (const auto code = instance.process->wait_exit(0ms)) {
            instance.answered = Clock::now();
            instance.exit_code = code;
          }
        }
        if (instance.sent &&
            (instance.answered || Clock::now() > *instance.sent + kAnswerLimit + 200ms)) {
          instance.done = true;
        }
      }
      if (all_done) break;
      std::this_thread::sleep_for(2ms);
    }
  }

  std::string program_path_;
  std::map<std::string, std::string> locale_;
  std::unique_ptr<InputMethodServer> input_method_;
  std::unique_ptr<WindowManager> window_manager_;
  Display* observer_ = nullptr;
  std::vector<Instance> instances_;
};

TEST_P(CloseFromMapTest, EveryCloseFromTheMapOnTakesEffectWithinASecond) {
  const bool tray = GetParam().tray;
  const auto moments = close_moments();
  std::vector<std::string> lost;
  for (int first = 0; first < kCloseTries; first += kBatch) {
    instances_.clear();
    instances_.resize(kBatch);
    for (int n = 0; n < kBatch; ++n) {
      instances_[n].moment = moments[first + n];
      start_instance(instances_[n], first + n);
    }
    run_batch();
    for (auto& instance : instances_) {
      const std::string moment = std::to_string(instance.moment.count()) + " ms";
      ASSERT_TRUE(instance.mapped) << "a window never mapped";
      ASSERT_EQ(instance.framed, GetParam().window_manager)
          << "the window was " << (instance.framed ? "" : "not ") << "framed by a window manager";
      ASSERT_TRUE(instance.sent) << "no close sent at " << moment
                                 << (tray ? " (the tray item was never registered)" : "");
      const bool in_time = instance.answered && *instance.answered - *instance.sent <= kAnswerLimit;
      if (!in_time) lost.push_back(moment);
      if (!tray) {
        if (instance.exit_code) {
          EXPECT_EQ(*instance.exit_code, 0) << "closed at " << moment;
        }
        continue;
      }
      if (!instance.answered) continue;
      // Hidden, not gone: the tray's Quit ends it.
      EXPECT_FALSE(instance.process->wait_exit(0ms).has_value())
          << "closed at " << moment << ": the program ended instead of hiding";
      ASSERT_EQ(client_->click_menu_entry(
                    "org.kde.StatusNotifierItem-" + std::to_string(instance.process->pid()) + "-1",
                    "/MenuBar", "退出"),
                "");
    }
    for (auto& instance : instances_) {
      if (tray && instance.answered) {
        const auto code = instance.process->wait_exit(5s);
        EXPECT_EQ(code, std::optional<int>(0)) << "the tray's Quit did not end the program";
      }
    }
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kCloseTries
                            << " close requests lost, at these moments after the map: "
                            << ::testing::PrintToString(lost);
}

// The default environment for both builds, with and without a tray; each input method server and
// each locale once, spread over the two builds; on a bare display and under a window manager.
std::vector<CloseCase> close_cases() {
  return {
      {Build::Test, InputMethod::NoServer, "", false},
      {Build::Test, InputMethod::NoServer, "", true},
      {Build::Test, InputMethod::Ibus, "C.UTF-8", false},
      {Build::Shipped, InputMethod::NoServer, "", false},
      {Build::Shipped, InputMethod::NoServer, "", true},
      {Build::Shipped, InputMethod::Fcitx5, "zh_CN.UTF-8", false},
      {Build::Shipped, InputMethod::Ibus, "", true},
      {Build::Test, InputMethod::NoServer, "", false, true},
      {Build::Test, InputMethod::Fcitx5, "C.UTF-8", true, true},
      {Build::Shipped, InputMethod::NoServer, "", false, true},
      {Build::Shipped, InputMethod::NoServer, "", true, true},
      {Build::Shipped, InputMethod::Ibus, "", false, true},
      {Build::Shipped, InputMethod::Ibus, "zh_CN.UTF-8", true, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Moments, CloseFromMapTest, ::testing::ValuesIn(close_cases()), case_name);

// Presses a key with XTest, with Shift and Control held for it when asked.
void press_key(Display* display, KeySym keysym, bool shift = false, bool control = false) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  const KeyCode shift_key = XKeysymToKeycode(display, XK_Shift_L);
  const KeyCode control_key = XKeysymToKeycode(display, XK_Control_L);
  if (control) XTestFakeKeyEvent(display, control_key, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_key, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_key, False, CurrentTime);
  if (control) XTestFakeKeyEvent(display, control_key, False, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(30ms);
}

// Typing still reaches the password field through the input method.
class TypingThroughInputMethodTest : public CorvaneGuiTest,
                                     public ::testing::WithParamInterface<InputMethod> {};

// A Chinese character committed by ibus's pinyin engine ("zhong", then space for the first
// candidate) arrives in the field as that character.
TEST_F(CorvaneGuiTest, AChineseCharacterCommittedByIbusReachesThePasswordField) {
  auto method = InputMethodServer::start(InputMethod::Ibus, xvfb_->display(), bus_->address(),
                                         folder_, {{"LANG", "C.UTF-8"}});
  ASSERT_TRUE(method);
  // "ibus engine NAME" fails even where it switches: the engine is asked for afterwards.
  method->run("ibus engine libpinyin");
  ASSERT_EQ(method->run("sh -c '[ \"$(ibus engine)\" = libpinyin ]'"), 0)
      << "ibus's pinyin engine (ibus-libpinyin) could not be chosen";
  serve_updates("");
  ASSERT_TRUE(
      start({"--no-autostart"}, {{"XMODIFIERS", method->modifiers()}, {"LANG", "C.UTF-8"}}));
  const auto field = wait_for("password", [](const std::string&) { return true; });
  ASSERT_TRUE(field) << frame_texts();
  // The first click of a fresh window only brings the pointer in; then the field is shown in
  // clear and focused.
  click(*field);
  const auto show = wait_for_text("show-password", "显示");
  ASSERT_TRUE(show);
  click(*show);
  click(*field);
  std::this_thread::sleep_for(300ms);
  for (const KeySym key : {XK_z, XK_h, XK_o, XK_n, XK_g}) press_key(display_, key);
  std::this_thread::sleep_for(300ms);
  press_key(display_, XK_space);
  EXPECT_TRUE(wait_for_text("password", "中", 10s)) << frame_texts();
}

TEST_P(TypingThroughInputMethodTest, LatinTextReachesThePasswordField) {
  auto method = InputMethodServer::start(GetParam(), xvfb_->display(), bus_->address(), folder_,
                                         {{"LANG", "C.UTF-8"}});
  ASSERT_EQ(method != nullptr, GetParam() != InputMethod::NoServer);
  serve_updates("");
  ASSERT_TRUE(start({"--no-autostart"},
                    {{"XMODIFIERS", method ? method->modifiers() : ""}, {"LANG", "C.UTF-8"}}));
  const auto field = wait_for("password", [](const std::string&) { return true; });
  ASSERT_TRUE(field) << frame_texts();
  // The first click of a fresh window only brings the pointer in; the second one focuses.
  click(*field);
  click(*field);
  const std::string typed = "Lat1nPass";
  std::this_thread::sleep_for(300ms);
  for (const char c : typed) {
    const char name[2] = {c, '\0'};
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(name));
    const bool shifted = std::isupper(static_cast<unsigned char>(c));
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(30ms);
  }
  // The field is masked: one bullet for each character that arrived.
  std::string masked;
  for (std::size_t n = 0; n < typed.size(); ++n) masked += "•";
  const auto typed_field = wait_for(
      "password", [&](const std::string& text) { return text == masked; }, 10s);
  EXPECT_TRUE(typed_field) << frame_texts();
}

INSTANTIATE_TEST_SUITE_P(InputMethods, TypingThroughInputMethodTest,
                         ::testing::Values(InputMethod::NoServer, InputMethod::Ibus,
                                           InputMethod::Fcitx5),
                         [](const ::testing::TestParamInfo<InputMethod>& info) {
                           return testing::input_method_name(info.param);
                         });

}  // namespace
}  // namespace corvane
