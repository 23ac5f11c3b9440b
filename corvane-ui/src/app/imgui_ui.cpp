/*
 * Draws the program's widgets with Dear ImGui and lays them out through a stack of containers: a
 * window-wide column, rows, stacks, trailing groups, filled frames and grids. Labels, buttons,
 * fields and containers call before_item and after_item around themselves. Inside a row these
 * place the item from the size measured on an earlier frame, centre it vertically and store its
 * new size in sizes_, and a change of more than half a pixel clears settled_. Frames draw their
 * content into a second draw channel, so their fill, known only at the end, lands beneath it. With
 * a trace vector, each item's kind, id, shown text, colour and rectangle is appended.
 * begin_drawing comes first, and begin and end calls must nest.
 */
#include "app/imgui_ui.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "look/window_look.h"

namespace corvane {

namespace {

// The height in points of the interactive row: the least height of a button that is not small, of
// the checkbox's row and of a text field without a minimum of its own.
constexpr float kWidgetHeight = 32.0F;
constexpr float kButtonPaddingX = 12.0F;
constexpr float kButtonPaddingY = 7.0F;
// The small button: the text's line with this much above and below, and less at the sides.
constexpr float kSmallButtonPaddingX = 8.0F;
constexpr float kSmallButtonPaddingY = 3.0F;
// The check box's gap to its label and the corner radius of its box (the box itself is as high
// as the text's line, centred with the label in the widget's 32-point row).
constexpr float kCheckboxLabelGap = 8.0F;
constexpr float kCheckboxRounding = 4.0F;
constexpr float kWidgetRounding = 8.0F;
// Passed to scaled together with the pill's text colour to get the pill's fill.
constexpr float kPillFillFactor = 0.18F;
// The width of drop-downs, sliders and number fields in a grid (that of the password field):
// a grid's column takes the width of its content, and these controls take the column's, so
// without a width of their own they shrink to nothing.
constexpr float kGridControlWidth = 210.0F;

ImVec2 operator+(ImVec2 a, ImVec2 b) {
  return ImVec2(a.x + b.x, a.y + b.y);
}
ImVec2 operator-(ImVec2 a, ImVec2 b) {
  return ImVec2(a.x - b.x, a.y - b.y);
}

// Counts the characters of a UTF-8 text (bytes that do not continue a sequence).
std::size_t utf8_length(std::string_view text) {
  // For "aé" the bytes are 61 C3 A9; A9 matches 10xxxxxx and is skipped, so the count is 2.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

}  // namespace

// trace may be null: record then does nothing, and the slider and fields skip building their shown
// text.
ImGuiUi::ImGuiUi(const WindowFonts& fonts, float scale, std::vector<TraceItem>* trace)
    : fonts_(fonts), scale_(scale), trace_(trace) {}

// Starts with only the window-wide column on the stack, reaching to the work rectangle's right
// edge; settled_ stays true unless a size changes during this drawing, and frame_depth_ restarts
// so frames reuse the splitters from the first.
void ImGuiUi::begin_drawing() {
  stack_.clear();
  frame_depth_ = 0;
  settled_ = true;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  Container column;
  column.kind = Kind::Column;
  column.origin = ImGui::GetCursorScreenPos();
  column.right = window->WorkRect.Max.x;
  stack_.push_back(column);
  ImGui::GetStyle().ItemSpacing.y = px(10.0F);
}

// Restores the default vertical spacing so that a set_item_spacing_y call does not outlast the
// drawing.
void ImGuiUi::end_drawing() {
  stack_.clear();
  ImGui::GetStyle().ItemSpacing.y = px(10.0F);
}

// Hashes the id into the toolkit's current ID stack, so the same string under different pushed
// scopes yields different IDs.
ImGuiID ImGuiUi::id_of(std::string_view id) const {
  return ImGui::GetID(id.data(), id.data() + id.size());
}

// Walks from the innermost container outwards; rows, stacks and trailing groups are skipped and
// take the limit of what encloses them. A frame or column gives the distance from the cursor to
// its right edge, at least 1: right edge 500 and cursor at 120 give 380.
float ImGuiUi::available_width() const {
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    // A column of a grid is as wide as its content, so a text that wraps at the column's
    // width would narrow it frame by frame down to one character: with a cell limit, cells
    // wrap at that limit instead.
    if (it->kind == Kind::Grid) {
      if (it->grid.max_cell_width > 0.0F) return px(it->grid.max_cell_width);
      return ImGui::GetContentRegionAvail().x;
    }
    if (it->kind == Kind::Frame || it->kind == Kind::Column) {
      return std::max(1.0F, it->right - ImGui::GetCursorScreenPos().x);
    }
  }
  return ImGui::GetContentRegionAvail().x;
}

// Inside a row, the item goes at the row's running x, centred on the taller of the row's last
// height and its own: a row 32 high and an item 20 high give an offset of 6; with nothing measured
// yet both are 0 and it sits at the top. The group opened here is closed and measured by
// after_item. Inside an open grid, each item takes the next cell, opening a table row first when
// one is pending.
void ImGuiUi::before_item(ImGuiID slot) {
  if (stack_.empty()) return;
  Container& container = stack_.back();
  if (container.kind == Kind::Row) {
    const auto found = sizes_.find(slot);
    const ImVec2 size = found == sizes_.end() ? ImVec2(0.0F, 0.0F) : found->second;
    const auto row_found = sizes_.find(container.id);
    const float row_height =
        std::max(row_found == sizes_.end() ? 0.0F : row_found->second.y, size.y);
    ImGui::SetCursorScreenPos(
        ImVec2(container.x, container.origin.y + (row_height - size.y) / 2.0F));
    ImGui::BeginGroup();
  } else if (container.kind == Kind::Grid && container.grid_open) {
    if (container.row_pending) {
      ImGui::TableNextRow(ImGuiTableRowFlags_None, px(container.grid.min_row_height));
      container.row_pending = false;
    }
    ImGui::TableNextColumn();
  }
}

// Only rows measure: this closes the item's group, marks the drawing unsettled when width or
// height differs by more than half a pixel from the last frame, moves the row's x past the item
// and the horizontal spacing, and keeps the row's tallest item.
void ImGuiUi::after_item(ImGuiID slot) {
  if (stack_.empty()) return;
  Container& container = stack_.back();
  if (container.kind != Kind::Row) return;
  ImGui::EndGroup();
  const ImVec2 size = ImGui::GetItemRectSize();
  ImVec2& known = sizes_[slot];
  if (std::fabs(known.x - size.x) > 0.5F || std::fabs(known.y - size.y) > 0.5F) settled_ = false;
  known = size;
  container.x += size.x + ImGui::GetStyle().ItemSpacing.x;
  container.max_height = std::max(container.max_height, size.y);
}

// Only inside a grid; the result tells the caller whether to pop the width afterwards.
bool ImGuiUi::push_control_width() {
  if (stack_.empty() || stack_.back().kind != Kind::Grid) return false;
  ImGui::PushItemWidth(px(kGridControlWidth));
  return true;
}

// The toolkit hashes only what follows "###", so the shown text can change without changing the
// ID. The pointer holds until the next with_id call; terminated fills a second buffer, so both can
// be passed to one call.
const char* ImGuiUi::with_id(std::string_view text, std::string_view id) {
  scratch_.assign(text);
  scratch_.append("###");
  scratch_.append(id);
  return scratch_.c_str();
}

// Gives a null-terminated copy, since a string_view need not end in one; it holds until the next
// terminated call or the slider's format, which share scratch_second_.
const char* ImGuiUi::terminated(std::string_view text) {
  scratch_second_.assign(text);
  return scratch_second_.c_str();
}

// Stores the rectangle as position and size; nothing is kept without a trace or while pill
// suppresses the records of its inner frame and label.
void ImGuiUi::record(std::string_view kind, std::string_view id, std::string_view text,
                     Colour colour, ImVec2 min, ImVec2 max, bool enabled) {
  if (!trace_ || suppress_record_) return;
  trace_->push_back(TraceItem{kind, std::string(id), std::string(text), colour, min.x, min.y,
                              max.x - min.x, max.y - min.y, enabled});
}

// --- Layout ------------------------------------------------------------------------------------

void ImGuiUi::set_item_spacing_y(float points) {
  ImGui::GetStyle().ItemSpacing.y = px(points);
}

void ImGuiUi::gap(float points) {
  // Added to the spacing that already follows the previous item.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px(points));
}

// Drawn straight into the draw list across the available width; the Dummy reserves the line's
// height so the next item comes below it.
void ImGuiUi::separator() {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = available_width();
  ImGui::GetWindowDrawList()->AddLine(start, ImVec2(start.x + width, start.y),
                                      ImGui::GetColorU32(ImGuiCol_Separator), px(1.0F));
  ImGui::Dummy(ImVec2(width, px(1.0F)));
}

// The row is itself an item of its container, so before_item runs for it first; its right edge is
// fixed by the width available at that point.
void ImGuiUi::begin_row(std::string_view id) {
  const ImGuiID row_id = id_of(id);
  before_item(row_id);
  Container row;
  row.kind = Kind::Row;
  row.id = row_id;
  row.origin = ImGui::GetCursorScreenPos();
  row.right = row.origin.x + available_width();
  row.x = row.origin.x;
  stack_.push_back(row);
}

// Stores the row's used width and tallest item for the next frame, where only a change of height
// unsettles the drawing; a Dummy from the origin across the row's full width then reserves its
// space, and after_item lets an enclosing row measure it.
void ImGuiUi::end_row() {
  const Container row = stack_.back();
  stack_.pop_back();
  ImVec2& known = sizes_[row.id];
  if (std::fabs(known.y - row.max_height) > 0.5F) settled_ = false;
  known = ImVec2(row.x - row.origin.x, row.max_height);
  ImGui::SetCursorScreenPos(row.origin);
  ImGui::Dummy(ImVec2(std::max(1.0F, row.right - row.origin.x), row.max_height));
  after_item(row.id);
}

// A group keeps the children one below another and lets an enclosing row measure them as one item.
void ImGuiUi::begin_stack(std::string_view id) {
  const ImGuiID stack_id = id_of(id);
  before_item(stack_id);
  Container stack;
  stack.kind = Kind::Stack;
  stack.id = stack_id;
  stack.origin = ImGui::GetCursorScreenPos();
  stack_.push_back(stack);
  ImGui::BeginGroup();
}

void ImGuiUi::end_stack() {
  const ImGuiID stack_id = stack_.back().id;
  stack_.pop_back();
  ImGui::EndGroup();
  after_item(stack_id);
}

// Must be called inside a row, which is used without before_item. The group is right-aligned from
// its size on the last frame but never starts left of the row's running x: right edge 400 and
// width 80 give 320, while a running x of 350 gives 350. The group opened here is closed by the
// row's after_item in end_trailing.
void ImGuiUi::begin_trailing(std::string_view id) {
  const ImGuiID trailing_id = id_of(id);
  Container& row = stack_.back();
  const auto found = sizes_.find(trailing_id);
  const ImVec2 size = found == sizes_.end() ? ImVec2(0.0F, 0.0F) : found->second;
  const auto row_found = sizes_.find(row.id);
  const float row_height = std::max(row_found == sizes_.end() ? 0.0F : row_found->second.y, size.y);
  ImGui::SetCursorScreenPos(
      ImVec2(std::max(row.x, row.right - size.x), row.origin.y + (row_height - size.y) / 2.0F));
  ImGui::BeginGroup();
  Container trailing;
  trailing.kind = Kind::Trailing;
  trailing.id = trailing_id;
  trailing.origin = ImGui::GetCursorScreenPos();
  stack_.push_back(trailing);
}

void ImGuiUi::end_trailing() {
  const ImGuiID trailing_id = stack_.back().id;
  stack_.pop_back();
  after_item(trailing_id);  // the enclosing row measures the group and closes it
}

// The right edge is inset by the horizontal margin so content stops inside it. One splitter is
// kept per nesting depth and reused on later frames, so a frame inside a frame splits its own
// channels.
void ImGuiUi::begin_frame(std::string_view id, const FrameStyle& style) {
  const ImGuiID frame_id = id_of(id);
  before_item(frame_id);
  Container frame;
  frame.kind = Kind::Frame;
  frame.id = frame_id;
  frame.origin = ImGui::GetCursorScreenPos();
  frame.width = available_width();
  frame.right = frame.origin.x + frame.width - px(style.margin_x);
  frame.frame = style;
  if (frame_depth_ >= splitters_.size()) splitters_.emplace_back();
  frame.splitter = &splitters_[frame_depth_++];
  // The frame's fill goes under its content, whose size is known only at the end: the content
  // is drawn into a second channel and the fill added to the first one then.
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  frame.splitter->Split(draw_list, 2);
  frame.splitter->SetCurrentChannel(draw_list, 1);
  stack_.push_back(frame);
  ImGui::SetCursorScreenPos(frame.origin + ImVec2(px(style.margin_x), px(style.margin_y)));
  ImGui::BeginGroup();
}

// The box reaches one margin past the content on the right and below, or the full width from
// begin_frame when asked: origin (10,100), content ending at (200,150) and margins 10 and 4 give
// (210,154). The fill goes into channel 0, under the content in channel 1, before the merge; the
// Dummy then reserves the whole box.
void ImGuiUi::end_frame() {
  const Container frame = stack_.back();
  stack_.pop_back();
  ImGui::EndGroup();
  const ImVec2 content_max = ImGui::GetItemRectMax();
  const FrameStyle& style = frame.frame;
  const ImVec2 max(
      style.full_width ? frame.origin.x + frame.width : content_max.x + px(style.margin_x),
      content_max.y + px(style.margin_y));
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  frame.splitter->SetCurrentChannel(draw_list, 0);
  draw_list->AddRectFilled(frame.origin, max, to_imgui_u32(style.fill), px(style.corner_radius));
  if (style.border_width > 0.0F) {
    draw_list->AddRect(frame.origin, max, to_imgui_u32(style.border), px(style.corner_radius), 0,
                       px(style.border_width));
  }
  frame.splitter->Merge(draw_list);
  --frame_depth_;
  ImGui::SetCursorScreenPos(frame.origin);
  ImGui::Dummy(max - frame.origin);
  after_item(frame.id);
}

// Cell padding is half the spacing on each side, so neighbouring cells are the full spacing apart;
// a column count below 1 becomes 1. row_pending makes the first item open the first row.
void ImGuiUi::begin_grid(std::string_view id, const GridStyle& style) {
  const ImGuiID grid_id = id_of(id);
  before_item(grid_id);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding,
                      ImVec2(px(style.spacing_x) / 2.0F, px(style.spacing_y) / 2.0F));
  const bool open = ImGui::BeginTable(with_id("", id), std::max(1, style.columns),
                                      ImGuiTableFlags_SizingFixedFit);
  Container grid;
  grid.grid_open = open;
  grid.kind = Kind::Grid;
  grid.id = grid_id;
  grid.grid = style;
  grid.row_pending = true;
  stack_.push_back(grid);
}

// Only marks the row: the table row opens at the next item, so a next_row followed by nothing adds
// no row.
void ImGuiUi::next_row() {
  stack_.back().row_pending = true;
}

void ImGuiUi::end_grid() {
  const ImGuiID grid_id = stack_.back().id;
  const bool open = stack_.back().grid_open;
  stack_.pop_back();
  // A table that the toolkit did not open (its window skips drawing) must not be ended.
  if (open) ImGui::EndTable();
  // Pushed in begin_grid whether or not the table opened, so it is popped either way.
  ImGui::PopStyleVar();
  after_item(grid_id);
}

// --- Items -------------------------------------------------------------------------------------

void ImGuiUi::label(std::string_view id, std::string_view text, const TextStyle& style) {
  const ImGuiID slot = id_of(id);
  before_item(slot);
  ImGui::PushFont(fonts_.font(style.size, style.monospace));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(style.colour));
  if (style.wrap) {
    // The wrap position is in window coordinates including scrolling, hence the window's position
    // taken off and its scroll added back.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float right = ImGui::GetCursorScreenPos().x + available_width();
    ImGui::PushTextWrapPos(right - window->Pos.x + window->Scroll.x);
  }
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (style.wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  record("text", id, text, style.colour, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  after_item(slot);
}

// An invisible button the size of the text, at least 1 pixel each way, makes the text draggable,
// and the text is drawn over it. The result is true on each frame the button is held and the mouse
// has moved past the drag threshold.
bool ImGuiUi::drag_label(std::string_view id, std::string_view text, const TextStyle& style) {
  const ImGuiID slot = id_of(id);
  before_item(slot);
  ImFont* font = fonts_.font(style.size, style.monospace);
  const ImVec2 size =
      font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
  ImGui::InvisibleButton(with_id("", id), ImVec2(std::max(size.x, 1.0F), std::max(size.y, 1.0F)));
  const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  const ImVec2 min = ImGui::GetItemRectMin();
  ImGui::GetWindowDrawList()->AddText(font, font->FontSize, min, to_imgui_u32(style.colour),
                                      text.data(), text.data() + text.size());
  record("text", id, text, style.colour, min, ImGui::GetItemRectMax());
  after_item(slot);
  return dragging;
}

void ImGuiUi::tooltip(std::string_view text) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

// Width is the text plus padding, the available width for kFullWidth, or a positive width of its
// own; height is its own, or the text plus padding raised to the widget height unless small. A 60
// by 17 text with padding 12 and 7 gives 84 by 31, raised to 32.
bool ImGuiUi::button(std::string_view id, std::string_view text, const ButtonStyle& style) {
  const ImGuiID slot = id_of(id);
  before_item(slot);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImFont* font = fonts_.font(style.small ? kBodyTextSize : style.text.size, style.text.monospace);
  const ImVec2 text_size =
      font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
  const ImVec2 padding = style.small ? ImVec2(px(kSmallButtonPaddingX), px(kSmallButtonPaddingY))
                                     : ImVec2(px(kButtonPaddingX), px(kButtonPaddingY));
  float width = text_size.x + 2.0F * padding.x;
  if (style.width == kFullWidth) {
    width = available_width();
  } else if (style.width > 0.0F) {
    width = px(style.width);
  }
  float height = text_size.y + 2.0F * padding.y;
  if (style.height > 0.0F) {
    height = px(style.height);
  } else if (!style.small) {
    height = std::max(height, px(kWidgetHeight));
  }
  const ImVec2 position = window->DC.CursorPos;
  const ImRect box(position, position + ImVec2(width, height));
  // The space is reserved even when ItemAdd reports the box clipped; then nothing is drawn and
  // pressed stays false, but the trace still records the box.
  ImGui::ItemSize(box.GetSize());
  bool pressed = false;
  if (ImGui::ItemAdd(box, slot)) {
    bool hovered = false;
    bool held = false;
    pressed = ImGui::ButtonBehavior(box, slot, &hovered, &held);
    // A button with the common fill takes the state fills; one with a fill of its own keeps
    // it. Hovering lights the common border.
    Colour fill = style.fill;
    if (style.fill == kCardFill) fill = held ? kActiveFill : hovered ? kHoveredFill : kCardFill;
    const Colour border = hovered && style.border == kCardBorder ? kHoveredBorder : style.border;
    ImDrawList* draw_list = window->DrawList;
    draw_list->AddRectFilled(box.Min, box.Max, to_imgui_u32(fill), px(kWidgetRounding));
    if (border.a != 0) {
      draw_list->AddRect(box.Min, box.Max, to_imgui_u32(border), px(kWidgetRounding), 0, px(1.0F));
    }
    const ImVec2 text_position(box.Min.x + (width - text_size.x) / 2.0F,
                               box.Min.y + (height - text_size.y) / 2.0F);
    draw_list->PushClipRect(box.Min, box.Max, true);
    draw_list->AddText(font, font->FontSize, text_position, to_imgui_u32(style.text.colour),
                       text.data(), text.data() + text.size());
    draw_list->PopClipRect();
    ImGui::RenderNavHighlight(box, slot);
  }
  record("button", id, text, style.text.colour, box.Min, box.Max);
  after_item(slot);
  return pressed;
}

// The whole row of box, gap and label is the hit area; the value is flipped here, and the result
// is true only on the frame of the click.
bool ImGuiUi::checkbox(std::string_view id, std::string_view text, bool& value) {
  const ImGuiID slot = id_of(id);
  before_item(slot);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImFont* font = fonts_.font(kBodyTextSize, false);
  const ImVec2 label_size =
      font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
  // The widget takes the interactive row's height; the box is as high as the text's line, and
  // box and label are centred on the row.
  const float row_height = std::max(px(kWidgetHeight), label_size.y);
  const float box_size = std::round(font->FontSize);
  const float gap = text.empty() ? 0.0F : px(kCheckboxLabelGap);
  const ImVec2 position = window->DC.CursorPos;
  const ImRect row(position, position + ImVec2(box_size + gap + label_size.x, row_height));
  ImGui::ItemSize(row.GetSize());
  bool changed = false;
  const ImVec2 box_min(position.x, std::round(position.y + (row_height - box_size) / 2.0F));
  const ImRect box(box_min, box_min + ImVec2(box_size, box_size));
  const ImVec2 label_position(box.Max.x + gap, position.y + (row_height - label_size.y) / 2.0F);
  if (ImGui::ItemAdd(row, slot)) {
    bool hovered = false;
    bool held = false;
    if (ImGui::ButtonBehavior(row, slot, &hovered, &held)) {
      value = !value;
      changed = true;
      ImGui::MarkItemEdited(slot);
    }
    ImDrawList* draw_list = window->DrawList;
    const Colour fill = held ? kActiveFill : hovered ? kHoveredFill : kCardFill;
    draw_list->AddRectFilled(box.Min, box.Max, to_imgui_u32(fill), px(kCheckboxRounding));
    draw_list->AddRect(box.Min, box.Max, to_imgui_u32(hovered ? kHoveredBorder : kCardBorder),
                       px(kCheckboxRounding), 0, px(1.0F));
    if (value) {
      // A fifth of the box, at least 1: a 17-pixel box gives an inset of 3 and a mark 11 wide.
      const float inset = std::max(1.0F, std::floor(box_size / 5.0F));
      ImGui::RenderCheckMark(draw_list, box.Min + ImVec2(inset, inset), to_imgui_u32(kBrightText),
                             box_size - 2.0F * inset);
    }
    draw_list->AddText(font, font->FontSize, label_position, to_imgui_u32(kBrightText), text.data(),
                       text.data() + text.size());
    ImGui::RenderNavHighlight(row, slot);
  }
  // What is drawn: the box and its label (the row around them is only the widget's height).
  record("checkbox", id, text, kBrightText,
         ImVec2(box.Min.x, std::min(box.Min.y, label_position.y)),
         ImVec2(label_position.x + label_size.x,
                std::max(box.Max.y, label_position.y + label_size.y)));
  after_item(slot);
  return changed;
}

// Returns the index picked on this frame, or -1; selected only highlights its entry. The preview's
// buffer is consumed before the loop reuses it for each entry, and PushID(index) keeps entries
// with the same text apart.
int ImGuiUi::combo(std::string_view id, std::string_view preview,
                   std::span<const std::string_view> entries, int selected) {
  const ImGuiID slot = id_of(id);
  before_item(slot);
  int chosen = -1;
  ImGui::PushFont(fonts_.font(kBodyTextSize, false));
  const bool widened = push_control_width();
  if (ImGui::BeginCombo(with_id("", id), terminated(preview))) {
    for (int index = 0; index < static_cast<int>(entries.size()); ++index) {
      ImGui::PushID(index);
      if (ImGui::Selectable(terminated(entries[static_cast<std::size_t>(index)]),
                            index == selected)) {
        chosen = index;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (widened) ImGui::PopItemWidth();
  ImGui::PopFont();
  record("combo", id, preview, kBrightText, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  after_item(slot);
  return chosen;
}

bool ImGuiUi::slider(std::string_view id, int& value, int min, int max, std::string_view suffix,
                     bool enabled) {
  const ImGuiID slot = id_of(id);
  before_item(slot);
  // Clamped first, so the fill's fraction stays between 0 and 1.
  value = std::clamp(value, min, max);
  // "%d" followed by the suffix, with any '%' in it doubled.
  scratch_second_ = "%d";
  // A suffix "%" gives the format "%d%%", shown as 40% for a value of 40.
  for (const char c : suffix) {
    scratch_second_.push_back(c);
    if (c == '%') scratch_second_.push_back('%');
  }
  ImGui::PushFont(fonts_.font(kBodyTextSize, false));
  const bool widened = push_control_width();
  // The track is filled up to the handle: the fill is drawn first, under a transparent frame.
  const float width = ImGui::CalcItemWidth();
  const ImVec2 position = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetFrameHeight();
  // A range of 0 to 200 with value 50 fills a quarter of the track; an empty range fills nothing
  // instead of dividing by zero.
  const float fraction =
      max > min ? static_cast<float>(value - min) / static_cast<float>(max - min) : 0.0F;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  // The hand-drawn track is dimmed here, since it is drawn before BeginDisabled.
  const float alpha = enabled ? 1.0F : ImGui::GetStyle().DisabledAlpha;
  draw_list->AddRectFilled(position, position + ImVec2(width, height),
                           ImGui::GetColorU32(ImGuiCol_FrameBg, alpha), px(kWidgetRounding));
  ImVec4 track_fill = to_imgui(kSelectionFill);
  track_fill.w *= alpha;
  draw_list->AddRectFilled(position, position + ImVec2(width * fraction, height),
                           ImGui::GetColorU32(track_fill), px(kWidgetRounding));
  // Transparent frame colours let the drawn track show through the toolkit's slider in every
  // state.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0, 0, 0, 0));
  ImGui::BeginDisabled(!enabled);
  const bool changed = ImGui::SliderInt(with_id("", id), &value, min, max, scratch_second_.c_str(),
                                        ImGuiSliderFlags_AlwaysClamp);
  ImGui::EndDisabled();
  ImGui::PopStyleColor(3);
  if (widened) ImGui::PopItemWidth();
  ImGui::PopFont();
  if (trace_) {
    std::string shown = std::to_string(value);
    shown.append(suffix);
    record("slider", id, shown, kBrightText, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
           enabled);
  }
  after_item(slot);
  return changed && enabled;
}

// Clamped before the toolkit sees it; the drag speed of 1/scale_ means that at scale_ 2 two pixels
// of dragging change the value by one.
bool ImGuiUi::number_field(std::string_view id, int& value, int min, int max) {
  const ImGuiID slot = id_of(id);
  before_item(slot);
  value = std::clamp(value, min, max);
  ImGui::PushFont(fonts_.font(kBodyTextSize, false));
  const bool widened = push_control_width();
  // One unit per dragged point.
  const bool changed = ImGui::DragInt(with_id("", id), &value, 1.0F / scale_, min, max, "%d",
                                      ImGuiSliderFlags_AlwaysClamp);
  if (widened) ImGui::PopItemWidth();
  ImGui::PopFont();
  if (trace_) {
    record("field", id, std::to_string(value), kBrightText, ImGui::GetItemRectMin(),
           ImGui::GetItemRectMax());
  }
  after_item(slot);
  return changed;
}

bool ImGuiUi::text_field(std::string_view id, std::string& text, const FieldStyle& style) {
  const ImGuiID slot = id_of(id);
  before_item(slot);
  // A hidden field uses the masked font when there is one, otherwise the body font.
  ImFont* masked = style.hidden ? fonts_.masked_font() : nullptr;
  ImGui::PushFont(masked ? masked : fonts_.font(kBodyTextSize, false));
  ImGui::SetNextItemWidth(style.width > 0.0F ? px(style.width) : available_width());
  const float font_size = ImGui::GetFontSize();
  const float min_height = style.min_height > 0.0F ? px(style.min_height) : px(kWidgetHeight);
  // The vertical padding centres the font in the minimum height: 32 high with a 16 font gives 8
  // above and below, and never less than 0.
  ImGui::PushStyleVar(
      ImGuiStyleVar_FramePadding,
      ImVec2(ImGui::GetStyle().FramePadding.x, std::max(0.0F, (min_height - font_size) / 2.0F)));
  const ImGuiInputTextFlags flags = style.hidden ? ImGuiInputTextFlags_Password : 0;
  const char* label = with_id("", id);
  const bool changed = ImGui::InputTextWithHint(label, terminated(style.hint), &text, flags);
  ImGui::PopStyleVar();
  ImGui::PopFont();
  // The trace shows what is visible: the hint while empty; while hidden, the character the
  // toolkit draws for each one typed (its font's '*', which the masked font draws as '•').
  if (trace_) {
    std::string shown;
    if (text.empty()) {
      shown.assign(style.hint);
    } else if (style.hidden) {
      // Bullets are shown only when the masked font's '*' and U+2022 resolve to the same glyph.
      const bool bullet = masked && masked->FindGlyphNoFallback('*') != nullptr &&
                          masked->FindGlyphNoFallback('*') == masked->FindGlyphNoFallback(0x2022);
      for (std::size_t n = utf8_length(text); n > 0; --n) shown.append(bullet ? "•" : "*");
    } else {
      shown = text;
    }
    record("field", id, shown, kBrightText, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  }
  after_item(slot);
  return changed;
}

// A small frame with a label inside; their own records are suppressed, so the trace holds one pill
// item spanning the frame's box, which is the last item when it is recorded.
void ImGuiUi::pill(std::string_view id, std::string_view text, Colour colour) {
  const FrameStyle style{.fill = scaled(colour, kPillFillFactor),
                         .border = Colour{0, 0, 0, 0},
                         .border_width = 0.0F,
                         .margin_x = 10.0F,
                         .margin_y = 4.0F,
                         .corner_radius = 9.0F,
                         .full_width = false};
  suppress_record_ = true;
  begin_frame(id, style);
  label(id, text, TextStyle{.size = kSmallTextSize, .colour = colour, .strong = true});
  end_frame();
  suppress_record_ = false;
  record("pill", id, text, colour, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// NoTreePushOnOpen leaves no TreePop owed; the toolkit keeps the open state under the ID after
// "###", so the shown text can change without closing the header, and the whole available width is
// clickable.
bool ImGuiUi::collapsing_header(std::string_view id, std::string_view text,
                                const TextStyle& style) {
  const ImGuiID slot = id_of(id);
  before_item(slot);
  ImGui::PushFont(fonts_.font(style.size, style.monospace));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(style.colour));
  const bool open = ImGui::TreeNodeEx(
      with_id(text, id), ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanAvailWidth);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  record("header", id, text, style.colour, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  after_item(slot);
  return open;
}

void ImGuiUi::progress_bar(std::string_view id, float fraction, std::string_view label,
                           bool /*animated*/) {
  // The toolkit has no animated bar; the bar stands at its fraction either way.
  const ImGuiID slot = id_of(id);
  before_item(slot);
  ImGui::PushFont(fonts_.font(kBodyTextSize, false));
  // The fraction is clamped to 0 to 1, and a height of 0 takes the toolkit's frame height.
  ImGui::ProgressBar(std::clamp(fraction, 0.0F, 1.0F), ImVec2(available_width(), 0.0F),
                     terminated(label));
  ImGui::PopFont();
  record("progress", id, label, kBrightText, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  after_item(slot);
}

}  // namespace corvane
