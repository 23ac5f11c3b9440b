/*
 * Checks each field of the browser's input messages against fixed ranges. It returns an error
 * Status with the rule's text on the first rule broken, or an empty Status when all pass. Numbers
 * go through one range helper that refuses NaN and infinities. Key codes are found by binary
 * search in a table sorted at compile time. Text is checked for byte length, NUL bytes and a count
 * of UTF-8 lead bytes.
 */
#include "server/input_checks.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantorine {
namespace {

constexpr std::size_t kLongestTextBytes = 6'000;
constexpr std::size_t kLongestTextChars = 2'000;
constexpr std::uint64_t kLargestClientTime = 9'007'199'254'740'991;  // 2^53 - 1

// Sorted, so a lookup is a binary search over string views.
constexpr std::array<std::string_view, 81> kKeyCodes = [] {
  std::array<std::string_view, 81> codes{
      "KeyA",      "KeyB",       "KeyC",       "KeyD",        "KeyE",         "KeyF",
      "KeyG",      "KeyH",       "KeyI",       "KeyJ",        "KeyK",         "KeyL",
      "KeyM",      "KeyN",       "KeyO",       "KeyP",        "KeyQ",         "KeyR",
      "KeyS",      "KeyT",       "KeyU",       "KeyV",        "KeyW",         "KeyX",
      "KeyY",      "KeyZ",       "Digit0",     "Digit1",      "Digit2",       "Digit3",
      "Digit4",    "Digit5",     "Digit6",     "Digit7",      "Digit8",       "Digit9",
      "F1",        "F2",         "F3",         "F4",          "F5",           "F6",
      "F7",        "F8",         "F9",         "F10",         "F11",          "F12",
      "Enter",     "Tab",        "Backspace",  "Delete",      "Escape",       "Space",
      "Home",      "End",        "PageUp",     "PageDown",    "ArrowUp",      "ArrowDown",
      "ArrowLeft", "ArrowRight", "Minus",      "Equal",       "BracketLeft",  "BracketRight",
      "Backslash", "Semicolon",  "Quote",      "Backquote",   "Comma",        "Period",
      "Slash",     "ShiftLeft",  "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",
      "AltRight",  "MetaLeft",   "MetaRight"};
  std::sort(codes.begin(), codes.end());
  return codes;
}();

// Both ends count as inside; NaN and infinities are refused.
bool within(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

}  // namespace

Status check_pointer_position(double x, double y) {
  if (!within(x, 0.0, 1.0) || !within(y, 0.0, 1.0)) return make_error("坐标必须在 0 到 1 之间");
  return {};
}

Status check_button_input(double x, double y, std::uint8_t button, std::uint8_t clicks) {
  if (Status position = check_pointer_position(x, y); !position) return position;
  // button is unsigned, so only its upper bound needs testing; a click count of 0 or above 3 is
  // refused as well.
  if (button > 2 || clicks < 1 || clicks > 3) return make_error("不支持此鼠标按钮");
  return {};
}

Status check_scroll_input(double dx, double dy) {
  if (!within(dx, -120.0, 120.0) || !within(dy, -120.0, 120.0)) {
    return make_error("滚动超出范围");
  }
  return {};
}

bool is_accepted_key_code(std::string_view code) {
  // Every listed code is 2 to 12 bytes long; anything else is refused before the search.
  if (code.size() < 2 || code.size() > 12) return false;
  return std::binary_search(kKeyCodes.begin(), kKeyCodes.end(), code);
}

Status check_key_code(std::string_view code) {
  if (!is_accepted_key_code(code)) return make_error("不支持此按键");
  return {};
}

Status check_text_input(std::string_view text) {
  const auto refuse = [] {
    return make_error("文本最多 2000 字 / 6000 UTF-8 字节，且不能含空字符");
  };
  // The byte limit is tested first, so the loop below never runs over more than 6,000 bytes.
  if (text.size() > kLongestTextBytes) return refuse();
  std::size_t chars = 0;
  for (const char byte : text) {
    if (byte == '\0') return refuse();
    // Counting the bytes that start a sequence counts the scalar values of valid UTF-8.
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++chars;
  }
  // Example: 2,000 three-byte characters are 6,000 bytes and pass, while 2,001 ASCII letters pass
  // the byte test but fail here. The pair 0xC3 0xA9 counts once, because 0xA9 has the continuation
  // pattern 10xxxxxx.
  if (chars > kLongestTextChars) return refuse();
  return {};
}

Status check_ping_client_time(std::optional<std::uint64_t> client_time) {
  if (client_time && *client_time > kLargestClientTime) return make_error("客户端时间戳无效");
  return {};
}

Status check_control_request(std::optional<std::uint32_t> request_id,
                             std::optional<std::uint32_t> generation) {
  // An absent field passes; only a present zero is refused.
  if (request_id && *request_id == 0) return make_error("控制请求编号无效");
  if (generation && *generation == 0) return make_error("控制视频代次无效");
  return {};
}

}  // namespace vantorine
