#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tray/tray_command.h"

namespace corvane {

// One entry of the tray's menu. `id` is the entry's number on the bus menu (the menu itself is
// 0); a separator has no identifier, no text and no command.
struct TrayMenuEntry {
  std::int32_t id;
  std::string_view identifier;
  std::string_view label;
  bool separator;
};

// The menu, in its order: show, toggle, copy_addr, a separator, quit.
std::span<const TrayMenuEntry> tray_menu_entries();

// The entry with this bus menu number, or nothing.
const TrayMenuEntry* find_tray_menu_entry(std::int32_t id);

// The command that choosing the entry with this identifier sends; nothing for any other
// identifier (which the tray ignores).
std::optional<TrayCommand> tray_command_for(std::string_view identifier);

}  // namespace corvane
