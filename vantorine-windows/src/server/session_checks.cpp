/*
 * Checks the ranges of a parsed client message before it is handled. check_client_message visits
 * the message's kind with Checker, which returns the error text of the first rule that fails, or
 * nothing. Only pings, control requests and the pointer, button, scroll, key and text kinds have
 * rules; every other kind passes. Key codes are judged by is_supported_key_code.
 */
#include "server/session_checks.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace vantorine {
namespace {

// 2^53 - 1 is the largest integer that every double represents exactly; the ping check refuses any
// larger client time.
constexpr std::uint64_t kLargestClientTime = 9'007'199'254'740'991;  // 2^53 - 1
// A text passes only within both limits: 2,000 three-byte characters make 6,000 bytes and pass,
// while 2,001 one-byte characters fail on the count.
constexpr std::size_t kLongestTextBytes = 6'000;
constexpr std::size_t kLongestTextChars = 2'000;

constexpr std::string_view kCoordinatesText = "坐标必须在 0 到 1 之间";
constexpr std::string_view kButtonText = "不支持此鼠标按钮";
constexpr std::string_view kScrollText = "滚动超出范围";
constexpr std::string_view kKeyText = "不支持此按键";
constexpr std::string_view kTextText = "文本最多 2000 字 / 6000 UTF-8 字节，且不能含空字符";

constexpr std::array<std::string_view, 45> kNamedKeys = {
    "Enter",     "Tab",        "Backspace",  "Delete",      "Escape",       "Space",
    "Home",      "End",        "PageUp",     "PageDown",    "ArrowUp",      "ArrowDown",
    "ArrowLeft", "ArrowRight", "Minus",      "Equal",       "BracketLeft",  "BracketRight",
    "Backslash", "Semicolon",  "Quote",      "Backquote",   "Comma",        "Period",
    "Slash",     "ShiftLeft",  "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",
    "AltRight",  "MetaLeft",   "MetaRight",  "F1",          "F2",           "F3",
    "F4",        "F5",         "F6",         "F7",          "F8",           "F9",
    "F10",       "F11",        "F12"};

// NaN and the infinities fail isfinite; 0 and 1 themselves are accepted.
bool unit_coordinate(double value) {
  return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

// Each axis accepts -120 to 120, both ends included.
bool scroll_distance(double value) {
  return std::isfinite(value) && value >= -120.0 && value <= 120.0;
}

// Counts Unicode scalar values of valid UTF-8: every byte that is not a continuation byte.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    // Continuation bytes have the form 10xxxxxx, so "é" (C3 A9) counts once; invalid UTF-8 is
    // counted by the same rule without any error.
    if ((byte & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
}

struct Checker {
  std::optional<std::string_view> operator()(const ClientMessage::Ping& ping) const {
    // An absent client time passes; only a present value above the limit is refused.
    if (ping.client_time && *ping.client_time > kLargestClientTime) {
      return "客户端时间戳无效";
    }
    return std::nullopt;
  }
  std::optional<std::string_view> operator()(const ClientMessage::Control& control) const {
    // Each field may be absent, but zero is refused when present.
    if (control.request_id && *control.request_id == 0) {
      return "控制请求编号无效";
    }
    if (control.generation && *control.generation == 0) {
      return "控制视频代次无效";
    }
    return std::nullopt;
  }
  std::optional<std::string_view> operator()(const ClientMessage::Pointer& pointer) const {
    if (!unit_coordinate(pointer.x) || !unit_coordinate(pointer.y)) {
      return kCoordinatesText;
    }
    return std::nullopt;
  }
  std::optional<std::string_view> operator()(const ClientMessage::Button& button) const {
    if (!unit_coordinate(button.x) || !unit_coordinate(button.y)) {
      return kCoordinatesText;
    }
    // The coordinates are checked first, so a button message with both faults gets the coordinates
    // text.
    if (button.button > 2 || button.clicks < 1 || button.clicks > 3) {
      return kButtonText;
    }
    return std::nullopt;
  }
  std::optional<std::string_view> operator()(const ClientMessage::Scroll& scroll) const {
    if (!scroll_distance(scroll.dx) || !scroll_distance(scroll.dy)) {
      return kScrollText;
    }
    return std::nullopt;
  }
  std::optional<std::string_view> operator()(const ClientMessage::Key& key) const {
    if (!is_supported_key_code(key.code)) {
      return kKeyText;
    }
    return std::nullopt;
  }
  std::optional<std::string_view> operator()(const ClientMessage::Text& text) const {
    // Bytes are checked before characters, so an oversized text is refused without being counted;
    // any embedded NUL byte is refused as well.
    if (text.text.size() > kLongestTextBytes || character_count(text.text) > kLongestTextChars ||
        text.text.find('\0') != std::string::npos) {
      return kTextText;
    }
    return std::nullopt;
  }
  // Kinds without rules, such as frame or release, pass unchecked.
  template <typename Other>
  std::optional<std::string_view> operator()(const Other&) const {
    return std::nullopt;
  }
};

}  // namespace

bool is_supported_key_code(std::string_view code) {
  // Lengths outside 2 to 12 fail at once; 12 fits the longest named codes, such as ControlRight
  // and BracketRight.
  if (code.size() < 2 || code.size() > 12) {
    return false;
  }
  // KeyA to KeyZ only: "Keya" fails because the letter must be upper case.
  if (code.size() == 4 && code.substr(0, 3) == "Key") {
    return code[3] >= 'A' && code[3] <= 'Z';
  }
  // Digit0 to Digit9, exactly six characters.
  if (code.size() == 6 && code.substr(0, 5) == "Digit") {
    return code[5] >= '0' && code[5] <= '9';
  }
  // Anything else must match one of the named codes exactly, case included.
  for (std::string_view named : kNamedKeys) {
    if (code == named) {
      return true;
    }
  }
  return false;
}

std::optional<std::string_view> check_client_message(const ClientMessage& message) {
  // Visits the message's variant; the result is the first failed rule's text, or nullopt when
  // every rule passes.
  return std::visit(Checker{}, message.kind);
}

}  // namespace vantorine
