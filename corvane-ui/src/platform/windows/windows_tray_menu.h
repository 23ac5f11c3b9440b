#pragma once

#include <windows.h>

#include <optional>

#include "tray_command.h"

namespace corvane {

// Owns one menu handle (DestroyMenu). Move-only.
class TrayMenuHandle {
 public:
  TrayMenuHandle() = default;
  explicit TrayMenuHandle(HMENU menu) : menu_(menu) {}
  TrayMenuHandle(TrayMenuHandle&& other) noexcept : menu_(other.menu_) { other.menu_ = nullptr; }
  TrayMenuHandle& operator=(TrayMenuHandle&& other) noexcept;
  TrayMenuHandle(const TrayMenuHandle&) = delete;
  TrayMenuHandle& operator=(const TrayMenuHandle&) = delete;
  ~TrayMenuHandle();

  HMENU get() const { return menu_; }
  explicit operator bool() const { return menu_ != nullptr; }

 private:
  HMENU menu_ = nullptr;
};

// The tray's popup menu: the entries of tray_menu.h in their order, each item's command
// identifier (what WM_COMMAND carries) being the entry's number. Empty when the system refuses.
TrayMenuHandle make_tray_menu();

// The command that the item with this command identifier sends; nothing for any other.
std::optional<TrayCommand> tray_command_for_menu_item(UINT item);

}  // namespace corvane
