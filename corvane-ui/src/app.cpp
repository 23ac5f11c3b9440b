// The bare window of the desktop program: its title and size, open until it is closed. The full
// window (cards, tray, sharing) replaces this file.

#include "app.h"

#include <GLFW/glfw3.h>

#include <string>

namespace corvane {
namespace {

constexpr int kInnerWidth = 560;
constexpr int kInnerHeight = 760;
constexpr int kMinInnerWidth = 480;
constexpr int kMinInnerHeight = 620;

// The last error GLFW reported on this (the main) thread.
std::string& last_glfw_error() {
  static std::string text;
  return text;
}

void remember_glfw_error(int code, const char* description) {
  last_glfw_error() = "GLFW error " + std::to_string(code) + ": " +
                      (description != nullptr ? description : "unknown");
}

vantorine::Error window_system_error(std::string_view what) {
  std::string text(what);
  if (!last_glfw_error().empty()) text += " (" + last_glfw_error() + ")";
  return vantorine::make_error(std::move(text));
}

}  // namespace

vantorine::Status run_app(AppLaunch launch) {
  (void)launch;
  glfwSetErrorCallback(remember_glfw_error);
  if (glfwInit() != GLFW_TRUE) return window_system_error("cannot start the window system");
  // The application name, which X11 window managers and task bars group windows by.
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Corvane");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "Corvane");
  GLFWwindow* window = glfwCreateWindow(kInnerWidth, kInnerHeight, "Corvane", nullptr, nullptr);
  if (window == nullptr) {
    vantorine::Error error = window_system_error("cannot open the window");
    glfwTerminate();
    return error;
  }
  glfwSetWindowSizeLimits(window, kMinInnerWidth, kMinInnerHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  while (!glfwWindowShouldClose(window)) {
    glfwWaitEvents();
    glClearColor(0.96f, 0.97f, 0.98f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(window);
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return {};
}

}  // namespace corvane
