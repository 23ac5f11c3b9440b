#pragma once

#include <string_view>

#include "contracts/sharing_backend.h"
#include "drawing/colour.h"
#include "drawing/ui.h"
#include "window/main_window.h"

namespace corvane {

// The status badge: text and colour, chosen anew in every frame by the first row that applies
// (error, remote control, viewer connected, remote not ready, running, idle).
struct StatusBadge {
  std::string_view text;
  Colour colour;
};
StatusBadge status_badge(const SharingStatus& status);

// The card frame shared by every card of the column.
FrameStyle card_frame_style();

// The whole column, drawn once per frame inside the scrolling panel.
void draw_main_column(MainWindow& window, Ui& ui, FrameServices& services);

// The header row: the draggable title, the version group and the status pill.
void draw_header(const MainWindow& window, Ui& ui, WindowCommands& commands);

}  // namespace corvane
