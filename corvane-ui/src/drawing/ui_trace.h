#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drawing/colour.h"
#include "platform/environment.h"

namespace corvane {

// One item as the UI trace reports it: what was submitted, in drawing order, with its
// rectangle in window pixels (outside the window when scrolled out of view).
struct TraceItem {
  std::string_view kind;  // "text", "button", "checkbox", "combo", "slider", "field", "pill",
                          // "header", "progress"
  std::string id;
  std::string text;  // the visible label, without any toolkit identifier suffix
  Colour colour;     // the text's colour
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
  bool enabled = true;
};

// One JSON line (without its line break) for a drawn frame.
std::string trace_line(std::uint64_t frame, int window_width, int window_height,
                       const std::vector<TraceItem>& items);

// The test hook that lets black-box tests read the window: when the build has CORVANE_TEST_HOOKS
// and CORVANE_UI_TRACE names a file, one line is appended for every drawn frame whose content
// (window size and items) differs from the last line written. Never present in shipped builds.
class UiTrace {
 public:
  // Nothing unless the hook is built in and the variable is set in `environment`.
  static std::unique_ptr<UiTrace> from_environment(
      const vantorine::platform::Environment& environment);
  ~UiTrace();
  UiTrace(const UiTrace&) = delete;
  UiTrace& operator=(const UiTrace&) = delete;

  // The items of the frame being drawn; filled by the drawing surface.
  std::vector<TraceItem>& items() { return items_; }
  // Ends a drawn frame: writes its line when the content changed, then clears the items.
  void end_frame(int window_width, int window_height);

 private:
  explicit UiTrace(std::FILE* file) : file_(file) {}
  std::FILE* file_;
  std::vector<TraceItem> items_;
  std::string last_content_;
  std::uint64_t frame_ = 0;
};

}  // namespace corvane
