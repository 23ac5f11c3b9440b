/*
 * Holds the tray menu as a fixed table and maps bus menu numbers to entries and entry identifiers
 * to tray commands.
 */
#include "tray/tray_menu.h"

#include <array>

namespace corvane {

namespace {

// Numbers run 1 to 5 in menu order. The separator's identifier is empty, so tray_command_for gives
// it no command.
constexpr std::array<TrayMenuEntry, 5> kEntries = {{
    {1, "show", "打开 Corvane", false},
    {2, "toggle", "开始 / 停止共享", false},
    {3, "copy_addr", "复制本机地址", false},
    {4, "", "", true},
    {5, "quit", "退出", false},
}};

}  // namespace

std::span<const TrayMenuEntry> tray_menu_entries() {
  return kEntries;
}

const TrayMenuEntry* find_tray_menu_entry(std::int32_t id) {
  for (const TrayMenuEntry& entry : kEntries) {
    if (entry.id == id) return &entry;
  }
  // Any number not in the table, the menu's own 0 included, gives null.
  return nullptr;
}

std::optional<TrayCommand> tray_command_for(std::string_view identifier) {
  if (identifier == "show") return TrayCommand::Show;
  if (identifier == "toggle") return TrayCommand::Toggle;
  if (identifier == "copy_addr") return TrayCommand::CopyAddr;
  if (identifier == "quit") return TrayCommand::Quit;
  return std::nullopt;
}

}  // namespace corvane
