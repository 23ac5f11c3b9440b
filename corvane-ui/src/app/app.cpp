// The window system of the desktop program: GLFW opens the window and its OpenGL context, Dear
// ImGui draws it, and the frame loop of frame_loop.h runs in it until the window closes.
#include "app/app.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/app_services.h"
#include "app/create_app.h"
#include "app/frame_loop.h"
#include "app/glfw_errors.h"
#include "app/imgui_ui.h"
#include "app/present_frame.h"
#include "app/window_move.h"
#include "drawing/ui_trace.h"
#include "fonts/window_fonts.h"
#include "fonts/window_texts.h"
#include "look/app_icon.h"
#include "look/window_look.h"
#include "platform/environment.h"

namespace corvane {

namespace {

constexpr int kInnerWidth = 560;
constexpr int kInnerHeight = 760;
constexpr int kMinimumWidth = 480;
constexpr int kMinimumHeight = 620;
constexpr int kWindowIconSize = 128;
// The loop wakes at least this often, also while the window is hidden and idle: the updater's
// restart request and the status poll must be seen without a visible window or any input.
constexpr auto kLongestWait = std::chrono::milliseconds(500);

using SteadyClock = std::chrono::steady_clock;

vantorine::Status glfw_failure(const char* what) {
  auto error = take_glfw_error();
  return vantorine::make_error(std::string(what) + ": " + error.value_or("unknown error"));
}

// Lets the tray's threads wake the loop and ask for the window to be shown, and keeps them from
// touching GLFW once the loop has ended.
struct TrayWake {
  std::mutex mutex;
  bool loop_alive = true;  // guarded by mutex
  std::atomic<bool> show_requested{false};

  void show_and_wake() {
    show_requested = true;
    wake();
  }
  void wake() {
    std::lock_guard lock(mutex);
    if (loop_alive) glfwPostEmptyEvent();  // the one GLFW call that is safe from any thread
  }
  void loop_ended() {
    std::lock_guard lock(mutex);
    loop_alive = false;
  }
};

// A quit asked for from outside the window (request_app_quit), and the loop it wakes: the one
// running now, if any.
std::atomic<bool> g_quit_requested{false};
std::mutex g_quit_target_mutex;
std::shared_ptr<TrayWake> g_quit_target;  // guarded by g_quit_target_mutex

void set_quit_target(std::shared_ptr<TrayWake> wake) {
  std::lock_guard lock(g_quit_target_mutex);
  g_quit_target = std::move(wake);
}

// The state the GLFW callbacks write into (reached through the window's user pointer).
struct CallbackState {
  bool close_requested = false;
  bool scale_changed = false;
  // Set when a drag was handed to the window manager: the button's release goes to the window
  // manager, so the toolkit is told the button is up until GLFW sees the next button event.
  bool drag_handed_off = false;
  GLFWmousebuttonfun chained_mouse_button = nullptr;
};

CallbackState& callback_state(GLFWwindow* window) {
  return *static_cast<CallbackState*>(glfwGetWindowUserPointer(window));
}

class GlfwCommands final : public WindowCommands, public Clipboard {
 public:
  GlfwCommands(GLFWwindow* window, CallbackState& callbacks)
      : window_(window), callbacks_(callbacks) {}

  void set_visible(bool visible) override {
    if (visible) {
      glfwShowWindow(window_);
    } else {
      glfwHideWindow(window_);
    }
  }
  void close() override { glfwSetWindowShouldClose(window_, GLFW_TRUE); }
  void cancel_close() override { glfwSetWindowShouldClose(window_, GLFW_FALSE); }
  void repaint_after(std::chrono::milliseconds delay) override {
    const auto at = SteadyClock::now() + delay;
    if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
  }
  void start_drag() override {
    if (callbacks_.drag_handed_off) return;
    if (begin_window_move(window_)) callbacks_.drag_handed_off = true;
  }

  vantorine::Status set_text(std::string_view text) override {
    const std::string terminated(text);
    clear_glfw_error();
    glfwSetClipboardString(window_, terminated.c_str());
    if (auto error = take_glfw_error()) return vantorine::make_error(std::move(*error));
    return {};
  }

  // How long the loop may wait for events before the next frame.
  double wait_seconds(bool settle) {
    auto limit = SteadyClock::now() + kLongestWait;
    if (repaint_at_) limit = std::min(limit, *repaint_at_);
    if (settle) return 0.0;
    const auto left = std::chrono::duration<double>(limit - SteadyClock::now()).count();
    return std::max(0.0, left);
  }
  void frame_started() { repaint_at_.reset(); }

 private:
  GLFWwindow* window_;
  CallbackState& callbacks_;
  std::optional<SteadyClock::time_point> repaint_at_;
};

void on_close(GLFWwindow* window) {
  callback_state(window).close_requested = true;
}

void on_content_scale(GLFWwindow* window, float /*x*/, float /*y*/) {
  callback_state(window).scale_changed = true;
}

void on_mouse_button(GLFWwindow* window, int button, int action, int mods) {
  CallbackState& state = callback_state(window);
  if (button == GLFW_MOUSE_BUTTON_LEFT) state.drag_handed_off = false;
  if (state.chained_mouse_button) state.chained_mouse_button(window, button, action, mods);
}

float content_scale(GLFWwindow* window) {
  float x = 1.0F;
  float y = 1.0F;
  glfwGetWindowContentScale(window, &x, &y);
  return x > 0.0F ? x : 1.0F;
}

// Fonts, style and size limits for a content scale. The toolkit has one style, so the look is the
// same whatever theme the system prefers.
void apply_scale(GLFWwindow* window, WindowFonts& fonts, float scale) {
  ImGuiIO& io = ImGui::GetIO();
  fonts.build(*io.Fonts, scale);
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  ImGuiStyle style;
  apply_style(style);
  style.ScaleAllSizes(scale);
  fit_widget_height(style, fonts.font(kBodyTextSize, false)->FontSize, scale);
  ImGui::GetStyle() = style;
  glfwSetWindowSizeLimits(window, static_cast<int>(kMinimumWidth * scale),
                          static_cast<int>(kMinimumHeight * scale), GLFW_DONT_CARE, GLFW_DONT_CARE);
}

// Owns GLFW, the window and the toolkit, and releases them in the right order.
class WindowSystem {
 public:
  ~WindowSystem() {
    if (imgui_backends_) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplGlfw_Shutdown();
    }
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    if (window_) glfwDestroyWindow(window_);
    if (initialised_) glfwTerminate();
  }

  vantorine::Status open(CallbackState& callbacks) {
    install_glfw_error_capture();
    if (!glfwInit()) return glfw_failure("window system");
    initialised_ = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    // Shown once its icon, size limits and fonts are in place (show()).
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "Corvane");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "Corvane");
    window_ = glfwCreateWindow(kInnerWidth, kInnerHeight, "Corvane", nullptr, nullptr);
    if (!window_) return glfw_failure("window");
    glfwSetWindowUserPointer(window_, &callbacks);
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(1);

    std::vector<std::uint8_t> icon = draw_app_icon(kWindowIconSize, AppIconVariant::Window);
    const GLFWimage image{kWindowIconSize, kWindowIconSize, icon.data()};
    glfwSetWindowIcon(window_, 1, &image);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is written to the working folder
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Our callbacks first: the toolkit's back-end chains to them.
    glfwSetWindowCloseCallback(window_, on_close);
    glfwSetWindowContentScaleCallback(window_, on_content_scale);
    ImGui_ImplGlfw_InitForOpenGL(window_, true);
    callbacks.chained_mouse_button = glfwSetMouseButtonCallback(window_, on_mouse_button);
    if (!ImGui_ImplOpenGL3_Init("#version 150")) {
      ImGui_ImplGlfw_Shutdown();
      return vantorine::make_error("OpenGL: the drawing back-end could not start on this context");
    }
    imgui_backends_ = true;
    return {};
  }

  GLFWwindow* window() const { return window_; }
  void show() { glfwShowWindow(window_); }

 private:
  bool initialised_ = false;
  bool imgui_backends_ = false;
  GLFWwindow* window_ = nullptr;
};

std::unique_ptr<WindowFonts> load_fonts(
    [[maybe_unused]] const vantorine::platform::Environment& environment,
    const FontLookups& lookups) {
  std::string root;
#ifdef CORVANE_TEST_HOOKS
  // Tests point the fixed font list at an empty folder to see the program without a CJK font.
  if (auto test_root = environment.raw_variable("CORVANE_TEST_CJK_FONT_ROOT")) {
    root = std::move(*test_root);
  }
#endif
  return WindowFonts::load(lookups.cjk_font_search(root), window_texts(), lookups);
}

void draw_frame(MainWindow& main_window, FrameServices& services, ImGuiUi& ui) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("##corvane-panel", nullptr, kPanel);
  ui.begin_drawing();
  update_window(main_window, services, ui);
  ui.end_drawing();
  ImGui::End();
  ImGui::PopStyleVar();
}

}  // namespace

vantorine::Status run_app_with(AppLaunch launch, AppServices services) {
  CallbackState callbacks;
  WindowSystem system;
  if (auto opened = system.open(callbacks); !opened) return opened;
  GLFWwindow* window = system.window();

  const std::unique_ptr<WindowFonts> fonts = load_fonts(*services.environment, services.fonts);
  float scale = content_scale(window);
  apply_scale(window, *fonts, scale);

  auto wake = std::make_shared<TrayWake>();
  const TrayContext tray_context{[wake] { wake->show_and_wake(); }};
  auto main_window = std::make_unique<MainWindow>(create_app(launch, services, tray_context));
  set_quit_target(wake);

  system.show();
  GlfwCommands commands(window, callbacks);
  FrameServices frame_services{commands, commands, *services.clock};
  const std::unique_ptr<UiTrace> trace = UiTrace::from_environment(*services.environment);
  ImGuiUi ui(*fonts, scale, trace ? &trace->items() : nullptr);
  bool settle = true;  // one more frame right after input, so that its effects show at once
  int unsettled_frames = 0;

  while (!glfwWindowShouldClose(window)) {
    const double wait = commands.wait_seconds(settle);
    const auto waited_from = SteadyClock::now();
    glfwWaitEventsTimeout(wait);
    settle = wait > 0.0 &&
             std::chrono::duration<double>(SteadyClock::now() - waited_from).count() < wait * 0.9;
    commands.frame_started();

    if (wake->show_requested.exchange(false)) {
      // The tray's wake shows the window without taking the keyboard from the application the
      // user is in; only that show: the program's own shows keep focusing it.
      glfwSetWindowAttrib(window, GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
      glfwShowWindow(window);
      glfwSetWindowAttrib(window, GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    }
    // A quit from outside (a signal) is the tray's Quit; the frame below then ends the loop.
    if (g_quit_requested.load()) quit_window(*main_window);
    if (callbacks.close_requested) {
      callbacks.close_requested = false;
      handle_close_request(*main_window, commands);
      if (glfwWindowShouldClose(window)) break;
    }
    if (callbacks.scale_changed) {
      callbacks.scale_changed = false;
      const float now_scale = content_scale(window);
      if (now_scale != scale) {
        scale = now_scale;
        apply_scale(window, *fonts, scale);
        ui.set_scale(scale);
      }
    }

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    if (callbacks.drag_handed_off) ImGui::GetIO().MouseDown[0] = false;
    ImGui::NewFrame();
    draw_frame(*main_window, frame_services, ui);
    ImGui::Render();

    // A frame whose rows were placed on sizes learnt only while drawing it is not shown: the
    // next one, drawn at once, places them right.
    const bool show_frame = ui.layout_settled() || unsettled_frames >= 2;
    unsettled_frames = show_frame ? 0 : unsettled_frames + 1;
    if (!show_frame) {
      settle = true;
      if (trace) trace->items().clear();
      continue;
    }

    // A hidden window keeps its frame logic running but draws nothing.
    if (glfwGetWindowAttrib(window, GLFW_VISIBLE) && !glfwGetWindowAttrib(window, GLFW_ICONIFIED)) {
      const FramebufferSize size = present_frame(window);
      if (trace) trace->end_frame(size.width, size.height);
    } else if (trace) {
      trace->items().clear();
    }
  }

  set_quit_target(nullptr);
  wake->loop_ended();
  // The window's state goes before the toolkit: the tray first, the sharing controller last.
  main_window.reset();
  return {};
}

void request_app_quit() {
  g_quit_requested = true;
  std::lock_guard lock(g_quit_target_mutex);
  if (g_quit_target) g_quit_target->wake();
}

}  // namespace corvane
