#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "capture/capture_record.h"
#include "common/guarded.h"
#include "contracts/desktop_services.h"

namespace vantorine {

// What the remote side holds and may do, guarded by the desktop mutex; the capture record sits
// inside it behind the capture mutex (lock order: lifecycle, desktop, capture, one inner lock).
struct DesktopState {
  std::string current_format = "jpeg";
  std::optional<std::uint64_t> media_epoch;
  std::set<std::string> held_keys;
  std::set<std::uint8_t> held_buttons;
  bool input_armed = false;
  bool control_enabled = false;
  Guarded<CaptureRecord> capture;
};

// What one desktop request works on, lent by the backend object that owns all three for the
// request's run: the guarded state, the backend's services and the owner's format preference.
struct DesktopRequestScope {
  Guarded<DesktopState>& desktop;
  const DesktopServices& services;
  std::string_view format_preference;
};

}  // namespace vantorine
