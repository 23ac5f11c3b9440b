/*
 * Implements the recording Ui: each drawing call appends one RecordedItem to items, in call order.
 * Closing calls are recorded with kind "end" and the kind they close in the id field. Interactive
 * calls consult queues filled by click, choose, drag and open_header. take removes a clicked or
 * dragged id so it answers true once, and choices are consumed the same way, while an opened
 * header stays open in every frame. Sliders and fields always return false.
 */
#include "support/recording_ui.h"

#include <algorithm>

namespace corvane::testing {

// Returns copies, so they stay valid when items grows later.
std::vector<RecordedItem> RecordingUi::of_kind(std::string_view kind) const {
  std::vector<RecordedItem> found;
  for (const auto& item : items) {
    if (item.kind == kind) found.push_back(item);
  }
  return found;
}

// Returns the first item with this id as a pointer into items, which becomes invalid once items
// next grows; nullptr when none matches.
const RecordedItem* RecordingUi::find(std::string_view id) const {
  for (const auto& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

void RecordingUi::add(std::string_view kind, std::string_view id, std::string_view text,
                      Colour colour, float size, bool enabled) {
  items.push_back(
      RecordedItem{std::string(kind), std::string(id), std::string(text), colour, size, enabled});
}

// Removing the id makes a scripted click or drag act once; a second call with the same id before a
// new click returns false.
bool RecordingUi::take(std::set<std::string>& pending, std::string_view id) {
  const auto found = pending.find(std::string(id));
  if (found == pending.end()) return false;
  pending.erase(found);
  return true;
}

void RecordingUi::set_item_spacing_y(float points) {
  item_spacing_y = points;
}
void RecordingUi::gap(float points) {
  add("gap", "", "", kBrightText, points);
}
void RecordingUi::separator() {
  add("separator", "", "");
}
void RecordingUi::begin_row(std::string_view id) {
  add("row", id, "");
}
void RecordingUi::end_row() {
  // Closing marks keep "end" as kind and name what they close in id, e.g. kind "end" with id
  // "row".
  add("end", "row", "");
}
void RecordingUi::begin_stack(std::string_view id) {
  add("stack", id, "");
}
void RecordingUi::end_stack() {
  add("end", "stack", "");
}
void RecordingUi::begin_trailing(std::string_view id) {
  add("trailing", id, "");
}
void RecordingUi::end_trailing() {
  add("end", "trailing", "");
}
// Only the frame's fill colour is recorded from its style.
void RecordingUi::begin_frame(std::string_view id, const FrameStyle& style) {
  add("frame", id, "", style.fill);
}
void RecordingUi::end_frame() {
  add("end", "frame", "");
}
void RecordingUi::begin_grid(std::string_view id, const GridStyle& /*style*/) {
  add("grid", id, "");
}
void RecordingUi::next_row() {
  add("next_row", "", "");
}
void RecordingUi::end_grid() {
  add("end", "grid", "");
}
void RecordingUi::label(std::string_view id, std::string_view text, const TextStyle& style) {
  add("text", id, text, style.colour, style.size);
}
bool RecordingUi::drag_label(std::string_view id, std::string_view text, const TextStyle& style) {
  add("text", id, text, style.colour, style.size);
  return take(drags_, id);
}
void RecordingUi::tooltip(std::string_view text) {
  add("tooltip", "", text);
}
bool RecordingUi::button(std::string_view id, std::string_view text, const ButtonStyle& style) {
  add("button", id, text, style.text.colour, style.height);
  return take(clicks_, id);
}
bool RecordingUi::checkbox(std::string_view id, std::string_view text, bool& value) {
  add("checkbox", id, text);
  // The value flips only on a scripted click, e.g. false becomes true and the call returns true.
  if (!take(clicks_, id)) return false;
  value = !value;
  return true;
}
int RecordingUi::combo(std::string_view id, std::string_view preview,
                       std::span<const std::string_view> /*entries*/, int /*selected*/) {
  add("combo", id, preview);
  // Takes the earliest choice queued for this id and removes it, so two choose calls for one id
  // answer two successive frames. entries and selected are not consulted, so the queued entry is
  // returned as it was given.
  const auto found = std::find_if(choices_.begin(), choices_.end(),
                                  [&](const auto& choice) { return choice.first == id; });
  if (found == choices_.end()) return -1;
  const int entry = found->second;
  choices_.erase(found);
  return entry;
}
bool RecordingUi::slider(std::string_view id, int& value, int min, int max, std::string_view suffix,
                         bool enabled) {
  // The value is clamped before it is recorded, e.g. 150 with min 0, max 100 and suffix "%"
  // becomes 100 and shows "100%".
  value = std::clamp(value, min, max);
  add("slider", id, std::to_string(value) + std::string(suffix), kBrightText, 0.0F, enabled);
  return false;
}
bool RecordingUi::number_field(std::string_view id, int& value, int min, int max) {
  value = std::clamp(value, min, max);
  add("field", id, std::to_string(value));
  return false;
}
bool RecordingUi::text_field(std::string_view id, std::string& text, const FieldStyle& style) {
  // An empty text records the style's hint instead.
  add("field", id, text.empty() ? std::string(style.hint) : text);
  return false;
}
void RecordingUi::pill(std::string_view id, std::string_view text, Colour colour) {
  add("pill", id, text, colour, kSmallTextSize);
}
bool RecordingUi::collapsing_header(std::string_view id, std::string_view text,
                                    const TextStyle& style) {
  add("header", id, text, style.colour, style.size);
  // Not consumed, so a header passed to open_header reports open in every later frame.
  return open_headers_.count(std::string(id)) > 0;
}
void RecordingUi::progress_bar(std::string_view id, float /*fraction*/, std::string_view label,
                               bool /*animated*/) {
  add("progress", id, label);
}

}  // namespace corvane::testing
