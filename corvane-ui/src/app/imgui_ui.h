#pragma once

#include <imgui.h>

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "drawing/ui.h"
#include "drawing/ui_trace.h"
#include "fonts/window_fonts.h"

namespace corvane {

// The drawing surface of the program: Dear ImGui behind the Ui interface. Points are scaled by
// the window's content scale. Rows centre their items on the height measured in the previous
// frame (an immediate-mode toolkit learns a group's size only after drawing it), so a row whose
// content changes size settles one frame later. When `trace` is given, every item is reported
// to it with its rectangle. NOT THREAD-SAFE: the window's thread only.
class ImGuiUi final : public Ui {
 public:
  ImGuiUi(const WindowFonts& fonts, float scale, std::vector<TraceItem>* trace);

  // Pixels per logical point, after a change of the window's content scale.
  void set_scale(float scale) { scale_ = scale; }

  // False when an item of a row was placed on a size that it did not have (its first frame, or
  // its size changed): the frame should not be shown, and another one drawn at once.
  bool layout_settled() const { return settled_; }

  // Called inside the panel window, before and after the frame's drawing.
  void begin_drawing();
  void end_drawing();

  void set_item_spacing_y(float points) override;
  void gap(float points) override;
  void separator() override;
  void begin_row(std::string_view id) override;
  void end_row() override;
  void begin_stack(std::string_view id) override;
  void end_stack() override;
  void begin_trailing(std::string_view id) override;
  void end_trailing() override;
  void begin_frame(std::string_view id, const FrameStyle& style) override;
  void end_frame() override;
  void begin_grid(std::string_view id, const GridStyle& style) override;
  void next_row() override;
  void end_grid() override;

  void label(std::string_view id, std::string_view text, const TextStyle& style) override;
  bool drag_label(std::string_view id, std::string_view text, const TextStyle& style) override;
  void tooltip(std::string_view text) override;
  bool button(std::string_view id, std::string_view text, const ButtonStyle& style) override;
  bool checkbox(std::string_view id, std::string_view text, bool& value) override;
  int combo(std::string_view id, std::string_view preview,
            std::span<const std::string_view> entries, int selected) override;
  bool slider(std::string_view id, int& value, int min, int max, std::string_view suffix,
              bool enabled) override;
  bool number_field(std::string_view id, int& value, int min, int max) override;
  bool text_field(std::string_view id, std::string& text, const FieldStyle& style) override;
  void pill(std::string_view id, std::string_view text, Colour colour) override;
  bool collapsing_header(std::string_view id, std::string_view text,
                         const TextStyle& style) override;
  void progress_bar(std::string_view id, float fraction, std::string_view label,
                    bool animated) override;

 private:
  enum class Kind { Column, Row, Stack, Trailing, Frame, Grid };
  struct Container {
    Kind kind = Kind::Column;
    ImGuiID id = 0;
    ImVec2 origin;
    float right = 0.0F;  // the content's right edge, in screen pixels
    float x = 0.0F;      // rows: where the next item goes
    float max_height = 0.0F;
    float width = 0.0F;  // frames: the outer width when stretched
    FrameStyle frame;
    GridStyle grid;
    bool row_pending = false;  // grids: the next item starts a new row
    bool grid_open = false;    // grids: the toolkit opened the table
    ImDrawListSplitter* splitter = nullptr;
  };

  float px(float points) const { return points * scale_; }
  ImGuiID id_of(std::string_view id) const;
  float available_width() const;
  // Placement of an item inside a row or a grid; `slot` identifies it across frames.
  void before_item(ImGuiID slot);
  void after_item(ImGuiID slot);
  // Inside a grid, gives the next control its own width; true when it pushed one to pop.
  bool push_control_width();
  const char* with_id(std::string_view text, std::string_view id);  // "text###id"
  const char* terminated(std::string_view text);
  void record(std::string_view kind, std::string_view id, std::string_view text, Colour colour,
              ImVec2 min, ImVec2 max, bool enabled = true);

  const WindowFonts& fonts_;
  float scale_;
  std::vector<TraceItem>* trace_;
  std::vector<Container> stack_;
  std::unordered_map<ImGuiID, ImVec2> sizes_;  // measured in the previous frame
  std::deque<ImDrawListSplitter> splitters_;   // one per nesting depth of frames, reused
  std::size_t frame_depth_ = 0;
  std::string scratch_;
  std::string scratch_second_;
  bool suppress_record_ = false;
  bool settled_ = true;
};

}  // namespace corvane
