#pragma once

#include <optional>
#include <string_view>

#include "contracts/sharing_backend.h"
#include "drawing/colour.h"
#include "drawing/ui.h"
#include "window/main_window.h"

namespace corvane {

// The line in the hero card's strip while sharing runs: who is connected and what they may do.
struct ViewerLine {
  std::string_view text;
  Colour colour;
  bool operator==(const ViewerLine&) const = default;
};

// What the hero card shows for one snapshot.
struct HeroView {
  std::string_view heading;
  std::string_view description;
  std::optional<ViewerLine> viewer_line;  // only while sharing runs
  bool stop_button = false;               // "停止共享" while sharing runs, else "开始共享"
  bool operator==(const HeroView&) const = default;
};

// Heading and description by the first row that applies (remote not ready, running, idle), and
// the viewer line by control, viewer, waiting.
HeroView hero_view(const SharingStatus& status);

// The hero card, in its card frame: heading, description, the viewer strip while sharing runs,
// and the big start or stop button. True when the button was clicked: the caller then calls
// toggle_sharing once the frame's column is drawn. Both the start and the stop go through it,
// so that a stop from here reports "共享已停止" exactly as the tray's stop does (otherwise an
// idle window would keep saying "共享已开始").
bool draw_hero_card(const MainWindow& window, Ui& ui);

}  // namespace corvane
