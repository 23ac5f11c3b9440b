#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/input_injector.h"

namespace vantorine {

inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseHWheel = 0x1000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;
inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyUnicode = 0x0004;
inline constexpr std::uint32_t kKeyScanCode = 0x0008;

// At most this many records go to the system in one call.
inline constexpr std::size_t kInputBatch = 64;

struct ScanCode {
  std::uint16_t scan;
  bool extended;
};

// The browser's physical key code to its set-1 scan code; nothing outside the table.
std::optional<ScanCode> key_code_to_scan_code(std::string_view code);

// Hands the records to the system in batches of 64; stops at the first batch it takes only in
// part ("系统拒绝了输入注入（{}/{}）"). Earlier batches stay injected.
Status send_inputs(std::span<const platform::InputRecord> records,
                   platform::InputInjector& injector);

// The five input requests; each builds its records and sends them. Held keys and buttons are
// recorded before the send, as the remote side sees them pressed.
Status inject_pointer(const nlohmann::json& request, platform::InputInjector& injector);
Status inject_button(const nlohmann::json& request, std::set<std::uint8_t>& held_buttons,
                     platform::InputInjector& injector);
Status inject_scroll(const nlohmann::json& request, platform::InputInjector& injector);
Status inject_key(const nlohmann::json& request, std::set<std::string>& held_keys,
                  platform::InputInjector& injector);
Status inject_text(const nlohmann::json& request, platform::InputInjector& injector);

// Key-ups for every held key, then button-ups for every held button; both sets end empty and
// injection errors are ignored.
void release_held_input(std::set<std::string>& held_keys, std::set<std::uint8_t>& held_buttons,
                        platform::InputInjector& injector);

// A request member as a 64-bit float: 0 unless it is a JSON number.
double number_member(const nlohmann::json& request, std::string_view name);
// Round half away from zero, clamp to 32 bits, 0 for a value that is not a number.
std::int32_t to_i32(double value);

}  // namespace vantorine
