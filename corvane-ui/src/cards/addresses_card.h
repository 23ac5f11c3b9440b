#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/sharing_backend.h"
#include "drawing/ui.h"
#include "window/main_window.h"
#include "window/window_commands.h"

namespace corvane {

// One row of the addresses card. `address` points into the snapshot it was made from.
struct AddressRow {
  std::string id;  // trace identifier of the address; its label and copy button add a suffix
  std::string_view label;
  std::optional<std::string_view> address;  // none: the row shows "未启用"
  bool operator==(const AddressRow&) const = default;
};

// The rows in order: the local address, one row per LAN address, then the Internet address
// (present only while Internet access is allowed and the tunnel has reported it).
std::vector<AddressRow> address_rows(const SharingStatus& status);

// The addresses card, in its card frame, drawn only while sharing runs: every address with
// its copy button.
void draw_addresses_card(MainWindow& window, Ui& ui, Clipboard& clipboard);

}  // namespace corvane
