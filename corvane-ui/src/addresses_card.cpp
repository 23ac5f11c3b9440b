#include "addresses_card.h"

#include "card_heading.h"
#include "main_column.h"

namespace corvane {

namespace {

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

std::vector<AddressRow> address_rows(const SharingStatus& status) {
  std::vector<AddressRow> rows;
  rows.reserve(status.lan_urls.size() + 2);
  rows.push_back({"address-local", "本机", view_of(status.local_url)});
  for (std::size_t n = 0; n < status.lan_urls.size(); ++n) {
    rows.push_back({"address-lan-" + std::to_string(n), "局域网", status.lan_urls[n]});
  }
  rows.push_back(
      {"address-p2p", "互联网(P2P)", status.p2p ? view_of(status.p2p_url) : std::nullopt});
  return rows;
}

void draw_addresses_card(MainWindow& window, Ui& ui, Clipboard& clipboard) {
  ui.begin_frame("addresses-card", card_frame_style());
  draw_card_heading(ui, "addresses-heading", "连接地址");
  ui.begin_grid(
      "addresses",
      GridStyle{.columns = 3, .spacing_x = 14.0F, .spacing_y = 8.0F, .max_cell_width = 200.0F});
  std::optional<std::string> to_copy;
  bool first = true;
  for (const AddressRow& row : address_rows(window.status)) {
    if (!first) ui.next_row();
    first = false;
    ui.label(row.id + "-label", row.label, kMutedLabel);
    if (!row.address) {
      // The third cell stays empty.
      ui.label(row.id, "未启用", kMutedLabel);
      continue;
    }
    ui.label(row.id, *row.address,
             TextStyle{.colour = kBrightText, .monospace = true, .wrap = true});
    if (ui.button(row.id + "-copy", "复制", kSmallButton)) to_copy = std::string(*row.address);
  }
  ui.end_grid();
  ui.end_frame();
  if (to_copy) copy_to_clipboard(clipboard, *to_copy, window.notice);
}

}  // namespace corvane
