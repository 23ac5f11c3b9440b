/*
 * Builds the Win32 popup menu from the shared tray menu entries, each item's identifier being the
 * entry's id, and maps an identifier back to its tray command; the handle destroys the menu it
 * holds when replaced or destroyed.
 */
#include "platform/windows/windows_tray_menu.h"

#include <string>

#include "platform/windows/system/wide_text.h"
#include "tray/tray_menu.h"

namespace corvane {

TrayMenuHandle& TrayMenuHandle::operator=(TrayMenuHandle&& other) noexcept {
  if (this != &other) {
    if (menu_) DestroyMenu(menu_);
    menu_ = other.menu_;
    other.menu_ = nullptr;
  }
  return *this;
}

TrayMenuHandle::~TrayMenuHandle() {
  if (menu_) DestroyMenu(menu_);
}

TrayMenuHandle make_tray_menu() {
  TrayMenuHandle menu(CreatePopupMenu());
  if (!menu) return {};
  for (const TrayMenuEntry& entry : tray_menu_entries()) {
    BOOL added = FALSE;
    if (entry.separator) {
      added = AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
    } else {
      const std::wstring label = vantorine::platform::utf8_to_wide(entry.label);
      added = AppendMenuW(menu.get(), MF_STRING, static_cast<UINT_PTR>(entry.id), label.c_str());
    }
    // One failed append answers an empty handle, and `menu` destroys the partly built menu as it
    // leaves scope.
    if (!added) return {};
  }
  return menu;
}

std::optional<TrayCommand> tray_command_for_menu_item(UINT item) {
  const TrayMenuEntry* entry = find_tray_menu_entry(static_cast<std::int32_t>(item));
  // A separator entry carries no command, so it answers nothing too.
  if (!entry || entry->separator) return std::nullopt;
  return tray_command_for(entry->identifier);
}

}  // namespace corvane
