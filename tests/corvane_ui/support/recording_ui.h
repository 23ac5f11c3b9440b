#pragma once

#include <set>
#include <string>
#include <vector>

#include "drawing/ui.h"

namespace corvane::testing {

// One drawn item as a test sees it.
struct RecordedItem {
  std::string kind;  // "text", "button", "checkbox", "combo", "slider", "field", "pill",
                     // "header", "progress", and the layout marks "row", "stack", "trailing",
                     // "frame", "grid", "next_row", "end", "gap", "separator", "tooltip"
  std::string id;
  std::string text;
  Colour colour;
  float size = 0.0F;  // text size in points, or the gap's height, or the button's height
  bool enabled = true;
};

// A drawing surface that records every call in order and answers clicks that the test
// scripted: a button, checkbox, combo entry or header named by id acts as if the user used it
// in the next frame that draws it.
class RecordingUi final : public Ui {
 public:
  std::vector<RecordedItem> items;

  void click(std::string id) { clicks_.insert(std::move(id)); }
  void choose(std::string id, int entry) { choices_.emplace_back(std::move(id), entry); }
  void open_header(std::string id) { open_headers_.insert(std::move(id)); }
  // The items of one kind, in order.
  std::vector<RecordedItem> of_kind(std::string_view kind) const;
  const RecordedItem* find(std::string_view id) const;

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

  // Drags of the title: true for the next drag_label with this id.
  void drag(std::string id) { drags_.insert(std::move(id)); }
  float item_spacing_y = 10.0F;

 private:
  void add(std::string_view kind, std::string_view id, std::string_view text,
           Colour colour = kBrightText, float size = 0.0F, bool enabled = true);
  bool take(std::set<std::string>& pending, std::string_view id);

  std::set<std::string> clicks_;
  std::set<std::string> drags_;
  std::set<std::string> open_headers_;
  std::vector<std::pair<std::string, int>> choices_;
};

}  // namespace corvane::testing
