#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contracts/sharing_backend.h"
#include "drawing/colour.h"
#include "drawing/ui.h"
#include "window/main_window.h"

namespace corvane {

// One line below the cards: its trace identifier, text and colour.
struct StatusLine {
  std::string_view id;
  std::string text;
  Colour colour;
  bool operator==(const StatusLine&) const = default;
};

// The notice as the column shows it: the start's "共享已开始" reads differently while the
// Internet address is still missing, since the PC cannot be reached from outside yet.
std::string_view shown_notice(const SharingStatus& status, std::string_view notice);

// The lines below the cards, in order: the capture line (and the encoder line while nobody
// watches), the agent's and the media notices, the fixed codec hint, then the notice.
std::vector<StatusLine> status_lines(const SharingStatus& status, std::string_view notice);

// The separator and the lines, at the bottom of the column.
void draw_status_lines(const MainWindow& window, Ui& ui);

}  // namespace corvane
