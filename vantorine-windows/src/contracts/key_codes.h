#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorine {

// A key the remote side may press: the browser's physical key code (KeyboardEvent.code) with
// the set-1 scan code, and the extended flag, that the input injector sends for it.
struct KeyCode {
  std::string_view code;
  std::uint16_t scan;
  bool extended;
};

// The 81 keys, the only ones a session accepts and the backend presses. The browser client
// lists the same codes; a test compares its served script with this table.
inline constexpr std::array<KeyCode, 81> kKeyCodes = {{
    {"KeyA", 0x1E, false},        {"KeyB", 0x30, false},        {"KeyC", 0x2E, false},
    {"KeyD", 0x20, false},        {"KeyE", 0x12, false},        {"KeyF", 0x21, false},
    {"KeyG", 0x22, false},        {"KeyH", 0x23, false},        {"KeyI", 0x17, false},
    {"KeyJ", 0x24, false},        {"KeyK", 0x25, false},        {"KeyL", 0x26, false},
    {"KeyM", 0x32, false},        {"KeyN", 0x31, false},        {"KeyO", 0x18, false},
    {"KeyP", 0x19, false},        {"KeyQ", 0x10, false},        {"KeyR", 0x13, false},
    {"KeyS", 0x1F, false},        {"KeyT", 0x14, false},        {"KeyU", 0x16, false},
    {"KeyV", 0x2F, false},        {"KeyW", 0x11, false},        {"KeyX", 0x2D, false},
    {"KeyY", 0x15, false},        {"KeyZ", 0x2C, false},        {"Digit1", 0x02, false},
    {"Digit2", 0x03, false},      {"Digit3", 0x04, false},      {"Digit4", 0x05, false},
    {"Digit5", 0x06, false},      {"Digit6", 0x07, false},      {"Digit7", 0x08, false},
    {"Digit8", 0x09, false},      {"Digit9", 0x0A, false},      {"Digit0", 0x0B, false},
    {"Enter", 0x1C, false},       {"Escape", 0x01, false},      {"Backspace", 0x0E, false},
    {"Tab", 0x0F, false},         {"Space", 0x39, false},       {"Minus", 0x0C, false},
    {"Equal", 0x0D, false},       {"BracketLeft", 0x1A, false}, {"BracketRight", 0x1B, false},
    {"Backslash", 0x2B, false},   {"Semicolon", 0x27, false},   {"Quote", 0x28, false},
    {"Backquote", 0x29, false},   {"Comma", 0x33, false},       {"Period", 0x34, false},
    {"Slash", 0x35, false},       {"ArrowLeft", 0x4B, true},    {"ArrowRight", 0x4D, true},
    {"ArrowUp", 0x48, true},      {"ArrowDown", 0x50, true},    {"Home", 0x47, true},
    {"End", 0x4F, true},          {"PageUp", 0x49, true},       {"PageDown", 0x51, true},
    {"Delete", 0x53, true},       {"ShiftLeft", 0x2A, false},   {"ShiftRight", 0x36, false},
    {"ControlLeft", 0x1D, false}, {"ControlRight", 0x1D, true}, {"AltLeft", 0x38, false},
    {"AltRight", 0x38, true},     {"MetaLeft", 0x5B, true},     {"MetaRight", 0x5C, true},
    {"F1", 0x3B, false},          {"F2", 0x3C, false},          {"F3", 0x3D, false},
    {"F4", 0x3E, false},          {"F5", 0x3F, false},          {"F6", 0x40, false},
    {"F7", 0x41, false},          {"F8", 0x42, false},          {"F9", 0x43, false},
    {"F10", 0x44, false},         {"F11", 0x57, false},         {"F12", 0x58, false},
}};

// The row of `code`; nothing for a code outside the table.
constexpr std::optional<KeyCode> find_key_code(std::string_view code) {
  for (const KeyCode& key : kKeyCodes) {
    if (key.code == code) return key;
  }
  return std::nullopt;
}

}  // namespace vantorine
