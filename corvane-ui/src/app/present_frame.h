#pragma once

struct GLFWwindow;

namespace corvane {

struct FramebufferSize {
  int width = 0;
  int height = 0;
};

// Shows the frame Dear ImGui has just rendered in `window`, whose OpenGL context is current: the
// framebuffer cleared to the panel's background, the frame drawn over it, the buffers swapped.
// Answers the framebuffer's size in pixels. The main window and the notice box draw alike.
FramebufferSize present_frame(GLFWwindow* window);

}  // namespace corvane
