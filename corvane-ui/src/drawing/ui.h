#pragma once

#include <span>
#include <string>
#include <string_view>

#include "drawing/colour.h"

namespace corvane {

// The text sizes the window uses, in logical points; one font is built for each.
inline constexpr float kSmallTextSize = 12.0F;
inline constexpr float kSectionTitleSize = 13.0F;
inline constexpr float kBodyTextSize = 14.0F;
inline constexpr float kTitleTextSize = 24.0F;

struct TextStyle {
  float size = kBodyTextSize;
  Colour colour = kBrightText;
  bool strong = false;     // drawn in the given colour, as emphasis (no separate weight)
  bool monospace = false;  // the monospace family (addresses, codes, the password)
  bool wrap = false;       // wraps at the available width
};

struct ButtonStyle {
  TextStyle text;
  Colour fill = kCardFill;
  Colour border = kCardBorder;  // a transparent border (alpha 0) draws none
  float width = 0.0F;           // 0: the label's own width; kFullWidth: the available width
  float height = 0.0F;          // 0: the style's widget height
  bool small = false;           // the small button: body text on a tight padding
};
inline constexpr float kFullWidth = -1.0F;

// A frame around a group of items (the card frame, the pill, the hero card's viewer strip).
struct FrameStyle {
  Colour fill = kCardFill;
  Colour border = kCardBorder;
  float border_width = 1.0F;  // 0: no border
  float margin_x = 16.0F;     // inner margin left and right
  float margin_y = 14.0F;     // inner margin top and bottom
  float corner_radius = 14.0F;
  bool full_width = true;  // stretched to the available width (else as wide as its content)
};

struct GridStyle {
  int columns = 2;
  float spacing_x = 14.0F;
  float spacing_y = 10.0F;
  float min_row_height = 0.0F;
  float max_cell_width = 0.0F;  // 0: no limit
};

struct FieldStyle {
  float width = 0.0F;       // 0: the available width
  float min_height = 0.0F;  // 0: the style's widget height
  bool hidden = false;      // characters shown as bullets
  std::string_view hint;    // shown while the field is empty
};

// The window's drawing surface: every card draws through it, so that the program draws with
// Dear ImGui while tests record what would be drawn and script the clicks.
//
// Identifiers: every item carries an `id` that is unique within its frame of drawing and stays
// the same from frame to frame (it is what the UI trace and the tests look items up by); the
// visible text never has to be unique. Sizes and gaps are logical points; the implementation
// scales them to the window's pixels. The answer of an interactive item is what the user did
// with it in this frame (a click, a changed value). NOT THREAD-SAFE: main thread only.
class Ui {
 public:
  virtual ~Ui() = default;

  // --- Layout --------------------------------------------------------------------------------
  // Vertical spacing between the items that follow, until changed again.
  virtual void set_item_spacing_y(float points) = 0;
  // Empty vertical space.
  virtual void gap(float points) = 0;
  // A horizontal rule across the available width.
  virtual void separator() = 0;
  // A row: items laid out left to right until end_row, centred vertically on the row.
  virtual void begin_row(std::string_view id) = 0;
  virtual void end_row() = 0;
  // Inside a row: a group laid out top to bottom, left-aligned.
  virtual void begin_stack(std::string_view id) = 0;
  virtual void end_stack() = 0;
  // Inside a row: a group placed against the row's right edge.
  virtual void begin_trailing(std::string_view id) = 0;
  virtual void end_trailing() = 0;
  // A frame (border, fill, margins) around the items until end_frame.
  virtual void begin_frame(std::string_view id, const FrameStyle& style) = 0;
  virtual void end_frame() = 0;
  // A grid filled cell by cell, left to right; next_row starts the next row.
  virtual void begin_grid(std::string_view id, const GridStyle& style) = 0;
  virtual void next_row() = 0;
  virtual void end_grid() = 0;

  // --- Items ---------------------------------------------------------------------------------
  virtual void label(std::string_view id, std::string_view text, const TextStyle& style) = 0;
  // A label that moves the window when dragged: true in every frame of a drag on it.
  virtual bool drag_label(std::string_view id, std::string_view text, const TextStyle& style) = 0;
  // A tooltip on the item drawn last, shown while the pointer rests on it.
  virtual void tooltip(std::string_view text) = 0;
  // True on a click (or the keyboard activation of the focused button).
  virtual bool button(std::string_view id, std::string_view text, const ButtonStyle& style) = 0;
  // True when the user changed `value` in this frame.
  virtual bool checkbox(std::string_view id, std::string_view text, bool& value) = 0;
  // A drop-down showing `preview`; `selected` is the entry drawn selected (-1: none). Answers
  // the entry the user chose in this frame, or -1.
  virtual int combo(std::string_view id, std::string_view preview,
                    std::span<const std::string_view> entries, int selected) = 0;
  // A slider over whole numbers; `value` is clamped into min..max when drawn. True on a change.
  virtual bool slider(std::string_view id, int& value, int min, int max, std::string_view suffix,
                      bool enabled) = 0;
  // A number field, dragged (one unit per point) or typed; clamped into min..max when drawn.
  virtual bool number_field(std::string_view id, int& value, int min, int max) = 0;
  // A single-line text field. True when the text changed.
  virtual bool text_field(std::string_view id, std::string& text, const FieldStyle& style) = 0;
  // The status pill: a frame filled with `colour` scaled by 0.18, with the text at 12 points,
  // strong, in `colour`.
  virtual void pill(std::string_view id, std::string_view text, Colour colour) = 0;
  // A collapsing section header, collapsed at first; the toolkit remembers whether the user
  // opened it. True while it is open.
  virtual bool collapsing_header(std::string_view id, std::string_view text,
                                 const TextStyle& style) = 0;
  // A progress bar across the available width; `label` empty draws none.
  virtual void progress_bar(std::string_view id, float fraction, std::string_view label,
                            bool animated) = 0;
};

}  // namespace corvane
