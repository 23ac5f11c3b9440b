#include "message_box.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <string>

#include "platform/environment.h"
#include "window_fonts.h"

namespace corvane {
namespace {

constexpr int kBoxWidth = 420;
constexpr int kBoxHeight = 150;
constexpr float kFontPixels = 18.0f;

// Enter and Escape close the box. Set before ImGui installs its own callbacks, which then call
// this one too.
void on_key(GLFWwindow* window, int key, int, int action, int) {
  if (action == GLFW_PRESS &&
      (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER || key == GLFW_KEY_ESCAPE)) {
    glfwSetWindowShouldClose(window, GLFW_TRUE);
  }
}

void run_box(GLFWwindow* window, std::string_view text) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  ImGui::StyleColorsLight();
  const std::string message(text);
  // Exactly the glyphs of the text (a common-characters table misses some, such as 屏), plus
  // the basic Latin ones of the button.
  ImVector<ImWchar> glyphs;
  ImFontGlyphRangesBuilder glyph_builder;
  glyph_builder.AddRanges(io.Fonts->GetGlyphRangesDefault());
  glyph_builder.AddText(message.c_str());
  glyph_builder.BuildRanges(&glyphs);
  // The window's own search for a Chinese face; without one ImGui's font shows what it can.
  if (const auto face = find_cjk_font(linux_cjk_font_search())) {
    ImFontConfig config;
    config.FontNo = face->index;
    io.Fonts->AddFontFromFileTTF(face->path.c_str(), kFontPixels, &config, glyphs.Data);
  }
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");
  while (!glfwWindowShouldClose(window)) {
    glfwWaitEventsTimeout(0.1);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin(
        "##notice", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextWrapped("%s", message.c_str());
    ImGui::Spacing();
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() - 100);
    if (ImGui::Button("OK", ImVec2(80, 0))) glfwSetWindowShouldClose(window, GLFW_TRUE);
    ImGui::End();
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.94f, 0.94f, 0.94f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
}

// False when no window could be shown at all.
bool show_box(std::string_view caption, std::string_view text) {
  // The display name is read as the system stores it, as the X library itself reads it.
  const auto display = vantorine::platform::system_environment().raw_variable("DISPLAY");
  if (!display || display->empty()) return false;
  if (glfwInit() != GLFW_TRUE) return false;
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  const std::string title(caption);
  GLFWwindow* window = glfwCreateWindow(kBoxWidth, kBoxHeight, title.c_str(), nullptr, nullptr);
  if (window == nullptr) {
    glfwTerminate();
    return false;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  glfwSetKeyCallback(window, on_key);
  run_box(window, text);
  glfwDestroyWindow(window);
  glfwTerminate();
  return true;
}

class MessageBoxNotifier final : public vantorine::platform::Notifier {
 public:
  void notify(std::string_view caption, std::string_view text) override {
    if (!show_box(caption, text)) fallback_->notify(caption, text);
  }

 private:
  std::unique_ptr<vantorine::platform::Notifier> fallback_ =
      vantorine::platform::new_stderr_notifier();
};

}  // namespace

std::unique_ptr<vantorine::platform::Notifier> new_message_box_notifier() {
  return std::make_unique<MessageBoxNotifier>();
}

}  // namespace corvane
