#pragma once

#include <array>
#include <string>
#include <string_view>

#include "contracts/host_options.h"
#include "contracts/sharing_backend.h"
#include "drawing/ui.h"
#include "window/main_window.h"
#include "window/window_commands.h"

namespace corvane {

// One row of a read-only grid: the trace identifiers of its two cells, the label and the value.
struct LabelledValue {
  std::string_view label_id;
  std::string_view value_id;
  std::string_view label;
  std::string value;
  bool operator==(const LabelledValue&) const = default;
};

// The locked view's rows while sharing runs: port, password (always twelve bullets, so that
// its length is not shown), remembering, device code, LAN and Internet access.
std::array<LabelledValue, 6> locked_settings(const HostOptions& options,
                                             const SharingStatus& status);

// The connection settings card, in its card frame: the editable view of the access settings
// while sharing is stopped, the locked view while it runs, and the confirmed device code.
// Edits change `window.edited_options` at once; they count from the next start.
void draw_connection_settings(MainWindow& window, Ui& ui, Clipboard& clipboard);

}  // namespace corvane
