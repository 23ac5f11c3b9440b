#include "look/window_look.h"

namespace corvane {

ImVec4 to_imgui(Colour colour) {
  // The toolkit blends straight alpha: a premultiplied channel is divided by alpha, so that
  // the blend (c / a) * a + (1 - a) * background gives back the premultiplied result.
  if (colour.a == 0) return ImVec4(0.0F, 0.0F, 0.0F, 0.0F);
  const float alpha = static_cast<float>(colour.a) / 255.0F;
  const auto channel = [alpha](std::uint8_t value) {
    const float straight = static_cast<float>(value) / 255.0F / alpha;
    return straight > 1.0F ? 1.0F : straight;
  };
  return ImVec4(channel(colour.r), channel(colour.g), channel(colour.b), alpha);
}

ImU32 to_imgui_u32(Colour colour) {
  return ImGui::ColorConvertFloat4ToU32(to_imgui(colour));
}

void apply_style(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  ImVec4* colours = style.Colors;

  // Text and surfaces.
  colours[ImGuiCol_Text] = to_imgui(kBrightText);
  colours[ImGuiCol_TextDisabled] = to_imgui(kBrightText);  // dimmed by DisabledAlpha
  colours[ImGuiCol_WindowBg] = to_imgui(kPanelBackground);
  colours[ImGuiCol_ChildBg] = ImVec4(0.0F, 0.0F, 0.0F, 0.0F);
  colours[ImGuiCol_PopupBg] = to_imgui(kCardFill);
  colours[ImGuiCol_Border] = to_imgui(kCardBorder);
  colours[ImGuiCol_BorderShadow] = ImVec4(0.0F, 0.0F, 0.0F, 0.0F);
  colours[ImGuiCol_TextSelectedBg] = to_imgui(kSelectionFill);
  colours[ImGuiCol_Separator] = to_imgui(kCardBorder);
  colours[ImGuiCol_ScrollbarBg] = to_imgui(kExtremeBackground);

  // Widget states: inactive, hovered, active (pressed).
  colours[ImGuiCol_FrameBg] = to_imgui(kCardFill);
  colours[ImGuiCol_FrameBgHovered] = to_imgui(kHoveredFill);
  colours[ImGuiCol_FrameBgActive] = to_imgui(kActiveFill);
  colours[ImGuiCol_Button] = to_imgui(kCardFill);
  colours[ImGuiCol_ButtonHovered] = to_imgui(kHoveredFill);
  colours[ImGuiCol_ButtonActive] = to_imgui(kActiveFill);
  colours[ImGuiCol_Header] = to_imgui(kSelectionFill);  // a selected drop-down entry
  colours[ImGuiCol_HeaderHovered] = to_imgui(kHoveredFill);
  colours[ImGuiCol_HeaderActive] = to_imgui(kActiveFill);
  colours[ImGuiCol_CheckMark] = to_imgui(kBrightText);
  colours[ImGuiCol_SliderGrab] = to_imgui(kBrightText);
  colours[ImGuiCol_SliderGrabActive] = to_imgui(kHoveredBorder);
  colours[ImGuiCol_PlotHistogram] = to_imgui(kSelectionFill);  // progress bars

  // Borders 1 point, corners 8.
  style.WindowBorderSize = 1.0F;
  style.PopupBorderSize = 1.0F;
  style.FrameBorderSize = 1.0F;
  style.FrameRounding = 8.0F;
  style.GrabRounding = 8.0F;
  style.PopupRounding = 8.0F;
  style.WindowRounding = 0.0F;

  // Spacing: 10 between items; 12 x 7 inside buttons, at least 32 high for every interactive
  // widget (a 14-pixel line plus 9 above and below; fit_widget_height sets it for the line
  // height of the fonts actually built).
  style.ItemSpacing = ImVec2(10.0F, 10.0F);
  style.FramePadding = ImVec2(12.0F, 9.0F);
  style.WindowPadding = ImVec2(8.0F, 8.0F);
}

void fit_widget_height(ImGuiStyle& style, float line_height, float scale) {
  constexpr float kWidgetHeight = 32.0F;
  const float padding = (kWidgetHeight * scale - line_height) / 2.0F;
  style.FramePadding.y = padding > 0.0F ? padding : 0.0F;
}

}  // namespace corvane
