#include "app/message_box.h"
#include "app/present_frame.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "drawing/colour.h"
#include "fonts/system_fonts.h"
#include "fonts/window_fonts.h"
#include "look/window_look.h"
#include "platform/environment.h"

namespace corvane {
namespace {

constexpr int kBoxWidth = 420;
// The text's size: a Chinese face at this pixel size, which is what the box has always drawn.
constexpr float kChineseFacePixels = 18.0F;
constexpr float kMargin = 20.0F;     // around the text and the button
constexpr float kButtonGap = 16.0F;  // between the text and the button
constexpr float kButtonWidth = 88.0F;
constexpr float kButtonHeight = 32.0F;  // the window's interactive height
constexpr float kLineGap = 4.0F;        // between two lines of the text

// Enter and Escape close the box. Set before ImGui installs its own callbacks, which then call
// this one too.
void on_key(GLFWwindow* window, int key, int, int action, int) {
  if (action == GLFW_PRESS &&
      (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER || key == GLFW_KEY_ESCAPE)) {
    glfwSetWindowShouldClose(window, GLFW_TRUE);
  }
}

std::vector<char> read_font_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The box's font: DejaVu Sans with the window's Chinese face merged in, both sized by their em,
// the em being that of the Chinese face at the box's pixel size. Exactly the glyphs of the text
// (a common-characters table misses some, such as 屏), plus the basic Latin ones of the button.
// The files' bytes stay in `files` while the atlas lives.
ImFont* build_box_font(ImGuiIO& io, const std::string& message,
                       std::vector<std::vector<char>>& files, ImVector<ImWchar>& glyphs) {
  ImFontGlyphRangesBuilder glyph_builder;
  glyph_builder.AddRanges(io.Fonts->GetGlyphRangesDefault());
  glyph_builder.AddText(message.c_str());
  glyph_builder.BuildRanges(&glyphs);
  const auto face = find_cjk_font(system_cjk_font_search(), system_font_lookups());
  std::vector<char> cjk = face ? read_font_file(face->path) : std::vector<char>{};
  const int cjk_index = face ? face->index : 0;
  float em = kChineseFacePixels;
  if (!cjk.empty()) em = kChineseFacePixels / face_pixel_height(cjk, cjk_index, 1.0F);
  em = std::round(em);
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  ImFont* font = nullptr;
  files.push_back(read_font_file(system_base_font_files().sans));
  const std::vector<char>& sans = files.back();
  if (!sans.empty()) {
    font = io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(sans.data()),
                                          static_cast<int>(sans.size()),
                                          face_pixel_height(sans, 0, em), &config, glyphs.Data);
  } else {
    config.SizePixels = em;
    font = io.Fonts->AddFontDefault(&config);
  }
  if (!cjk.empty()) {
    files.push_back(std::move(cjk));
    const std::vector<char>& merged_file = files.back();
    ImFontConfig merged = config;
    merged.MergeMode = true;
    merged.FontNo = cjk_index;
    io.Fonts->AddFontFromMemoryTTF(
        const_cast<char*>(merged_file.data()), static_cast<int>(merged_file.size()),
        face_pixel_height(merged_file, cjk_index, em), &merged, glyphs.Data);
  }
  io.Fonts->Build();
  return font;
}

// The text broken into lines that fit `width`.
std::vector<std::string_view> wrapped_lines(ImFont* font, std::string_view text, float width) {
  std::vector<std::string_view> lines;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at < end) {
    const char* next = font->CalcWordWrapPositionA(1.0F, at, end, width);
    if (next == at) next = at + 1;  // a character wider than the line still moves on
    lines.emplace_back(at, static_cast<std::size_t>(next - at));
    at = next;
    while (at < end && *at == ' ') ++at;
  }
  return lines;
}

// Draws the box until it is dismissed: the window's dark look, the text wrapped and centred in
// the space above the button, OK at the bottom right. The window is sized to the text first.
void run_box(GLFWwindow* window, std::string_view text) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  apply_style(ImGui::GetStyle());
  const std::string message(text);
  std::vector<std::vector<char>> files;
  files.reserve(2);
  ImVector<ImWchar> glyphs;
  ImFont* font = build_box_font(io, message, files, glyphs);
  fit_widget_height(ImGui::GetStyle(), font->FontSize, 1.0F);

  const float text_width = static_cast<float>(kBoxWidth) - 2.0F * kMargin;
  const std::vector<std::string_view> lines = wrapped_lines(font, message, text_width);
  const float line_height = font->FontSize;
  const float text_height = static_cast<float>(lines.size()) * line_height +
                            static_cast<float>(lines.empty() ? 0 : lines.size() - 1) * kLineGap;
  const int box_height =
      static_cast<int>(std::ceil(kMargin + text_height + kButtonGap + kButtonHeight + kMargin));
  glfwSetWindowSize(window, kBoxWidth, box_height);
  glfwSetWindowSizeLimits(window, kBoxWidth, box_height, kBoxWidth, box_height);
  glfwShowWindow(window);

  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");
  while (!glfwWindowShouldClose(window)) {
    glfwWaitEventsTimeout(0.1);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    ImGui::Begin(
        "##notice", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    const float text_area = io.DisplaySize.y - kMargin - kButtonGap - kButtonHeight - kMargin;
    float y = kMargin + std::max(0.0F, (text_area - text_height) / 2.0F);
    for (const std::string_view line : lines) {
      const float width =
          font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0F, line.data(), line.data() + line.size())
              .x;
      draw_list->AddText(font, font->FontSize, ImVec2((io.DisplaySize.x - width) / 2.0F, y),
                         to_imgui_u32(kBrightText), line.data(), line.data() + line.size());
      y += line_height + kLineGap;
    }
    ImGui::SetCursorPos(ImVec2(io.DisplaySize.x - kMargin - kButtonWidth,
                               io.DisplaySize.y - kMargin - kButtonHeight));
    if (ImGui::Button("OK", ImVec2(kButtonWidth, kButtonHeight))) {
      glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::Render();
    (void)present_frame(window);
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
}

}  // namespace

bool show_message_box(std::string_view caption, std::string_view text) {
  // The display name is read as the system stores it, as the X library itself reads it.
  const auto display = vantorine::platform::system_environment().raw_variable("DISPLAY");
  if (!display || display->empty()) return false;
  if (glfwInit() != GLFW_TRUE) return false;
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  const std::string title(caption);
  // Shown once it is sized to its text (run_box).
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(kBoxWidth, 150, title.c_str(), nullptr, nullptr);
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

}  // namespace corvane
