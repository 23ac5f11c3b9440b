#pragma once

#include <cstdint>

namespace corvane {

// What the tray asks the window to do; the window acts on one per frame.
enum class TrayCommand : std::uint8_t { Show = 0, Toggle = 1, CopyAddr = 2, Quit = 3 };

}  // namespace corvane
