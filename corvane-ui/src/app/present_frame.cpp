/*
 * Draws Dear ImGui's finished frame with OpenGL into a window, reading the framebuffer size on
 * every call so that a resize is picked up at once.
 */
#include "app/present_frame.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "drawing/colour.h"
#include "look/window_look.h"

namespace corvane {

FramebufferSize present_frame(GLFWwindow* window) {
  FramebufferSize size;
  glfwGetFramebufferSize(window, &size.width, &size.height);
  glViewport(0, 0, size.width, size.height);
  const ImVec4 clear = to_imgui(kPanelBackground);
  // Alpha is fixed at 1, so the cleared framebuffer is opaque whatever alpha the panel colour has.
  glClearColor(clear.x, clear.y, clear.z, 1.0F);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
  return size;
}

}  // namespace corvane
