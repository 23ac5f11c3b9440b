/*
 * Turns each drawn frame's items into one JSON line and appends it to a trace file, skipping
 * frames whose content matches the last line written. The drawing surface fills items(); end_frame
 * then numbers the frame, compares, writes and clears. The file is opened only with test hooks
 * built in and the variable naming a path.
 */
#include "drawing/ui_trace.h"

#include <cmath>
#include <cstdlib>

#include "common/json_writer.h"

namespace corvane {

namespace {

void write_items(vantorine::JsonWriter& json, const std::vector<TraceItem>& items) {
  json.begin_array();
  for (const auto& item : items) {
    json.begin_object();
    json.key("kind").string(item.kind);
    json.key("id").string(item.id);
    json.key("text").string(item.text);
    json.key("colour").begin_array();
    json.integer(item.colour.r).integer(item.colour.g).integer(item.colour.b);
    json.integer(item.colour.a).end_array();
    json.key("rect").begin_array();
    // Rounded to whole pixels, so sub-pixel movement alone leaves the content unchanged and writes
    // no line.
    json.integer(std::lround(item.x)).integer(std::lround(item.y));
    json.integer(std::lround(item.width)).integer(std::lround(item.height)).end_array();
    json.key("enabled").boolean(item.enabled);
    json.end_object();
  }
  json.end_array();
}

}  // namespace

std::string trace_line(std::uint64_t frame, int window_width, int window_height,
                       const std::vector<TraceItem>& items) {
  std::string line;
  vantorine::JsonWriter json(line);
  json.begin_object();
  json.key("frame").unsigned_integer(frame);
  json.key("window").begin_array().integer(window_width).integer(window_height).end_array();
  json.key("items");
  write_items(json, items);
  json.end_object();
  return line;
}

std::unique_ptr<UiTrace> UiTrace::from_environment(
    [[maybe_unused]] const vantorine::platform::Environment& environment) {
#ifdef CORVANE_TEST_HOOKS
  const auto path = environment.raw_variable("CORVANE_UI_TRACE");
  if (!path || path->empty()) return nullptr;
  // Opened for appending, so lines already in the file are kept.
  std::FILE* file = std::fopen(path->c_str(), "ae");
  if (!file) return nullptr;
  return std::unique_ptr<UiTrace>(new UiTrace(file));
#else
  return nullptr;
#endif
}

UiTrace::~UiTrace() {
  std::fclose(file_);
}

void UiTrace::end_frame(int window_width, int window_height) {
  // Counted on every call, so skipped frames leave gaps in the written frame numbers.
  ++frame_;
  // The content is the line with the frame number left out.
  std::string content = trace_line(0, window_width, window_height, items_);
  if (content != last_content_) {
    const std::string line = trace_line(frame_, window_width, window_height, items_);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    // Flushed per line so a test reading the file sees each frame once it is written.
    std::fflush(file_);
    last_content_ = std::move(content);
  }
  items_.clear();
}

}  // namespace corvane
