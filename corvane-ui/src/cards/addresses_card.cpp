/*
 * Builds the addresses card's rows from a sharing status and draws them as a three-column grid of
 * label, address and copy button. address_rows fixes the order and decides which rows have an
 * address. draw_addresses_card only lays the rows out, and it acts on a copy click only after the
 * grid and frame are closed. The card's fixed texts are also listed here so that the window's
 * fonts can carry their glyphs.
 */
#include "cards/addresses_card.h"

#include <array>

#include "cards/card_heading.h"
#include "cards/main_column.h"
#include "fonts/window_texts.h"

namespace corvane {

namespace {

// The fixed texts this file draws, each written here once; the window's fonts carry their
// glyphs (window_texts).
constexpr char kLocalRow[] = "本机";
constexpr char kLanRow[] = "局域网";
constexpr char kP2pRow[] = "互联网(P2P)";
constexpr char kAddressesHeading[] = "连接地址";
constexpr auto kAddressesCardTexts =
    std::to_array<std::string_view>({kLocalRow, kLanRow, kP2pRow, kAddressesHeading});

// Returns a view, not a copy, so the result is valid only while the status's string lives.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

std::vector<AddressRow> address_rows(const SharingStatus& status) {
  std::vector<AddressRow> rows;
  // Room for the local and Internet rows plus one per LAN address, so the pushes below do not
  // reallocate.
  rows.reserve(status.lan_urls.size() + 2);
  rows.push_back({"address-local", kLocalRow, view_of(status.local_url)});
  for (std::size_t n = 0; n < status.lan_urls.size(); ++n) {
    // The index keeps each LAN row's identifier unique, for example address-lan-0 and
    // address-lan-1 for two LAN addresses.
    rows.push_back({"address-lan-" + std::to_string(n), kLanRow, status.lan_urls[n]});
  }
  // With p2p off the row has no address even if a URL is still held, so it shows the not-enabled
  // text.
  rows.push_back({"address-p2p", kP2pRow, status.p2p ? view_of(status.p2p_url) : std::nullopt});
  return rows;
}

void draw_addresses_card(MainWindow& window, Ui& ui, Clipboard& clipboard) {
  ui.begin_frame("addresses-card", card_frame_style());
  draw_card_heading(ui, "addresses-heading", kAddressesHeading);
  ui.begin_grid(
      "addresses",
      GridStyle{.columns = 3, .spacing_x = 14.0F, .spacing_y = 8.0F, .max_cell_width = 200.0F});
  std::optional<std::string> to_copy;
  bool first = true;
  for (const AddressRow& row : address_rows(window.status)) {
    // next_row goes between rows only, never before the first one.
    if (!first) ui.next_row();
    first = false;
    ui.label(row.id + "-label", row.label, kMutedLabel);
    if (!row.address) {
      // The third cell stays empty.
      ui.label(row.id, kNotEnabled, kMutedLabel);
      continue;
    }
    ui.label(row.id, *row.address,
             TextStyle{.colour = kBrightText, .monospace = true, .wrap = true});
    // The copy is only noted here; if more than one button reported a click, the last one wins.
    if (ui.button(row.id + "-copy", kCopyButton, kSmallButton)) to_copy = std::string(*row.address);
  }
  ui.end_grid();
  ui.end_frame();
  // Done after end_frame so the Ui's containers are balanced before the clipboard and the notice
  // are touched.
  if (to_copy) copy_to_clipboard(clipboard, *to_copy, window.notice);
}

std::span<const std::string_view> addresses_card_texts() {
  return kAddressesCardTexts;
}

}  // namespace corvane
