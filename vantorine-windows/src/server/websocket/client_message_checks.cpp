#include "server/websocket/client_message_checks.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "contracts/key_codes.h"

namespace vantorine {
namespace {

constexpr std::uint64_t kLargestClientTime = 9'007'199'254'740'991;  // 2^53 - 1
constexpr std::size_t kLongestTextBytes = 6'000;
constexpr std::size_t kLongestTextChars = 2'000;

constexpr std::string_view kCoordinatesText = "坐标必须在 0 到 1 之间";
constexpr std::string_view kButtonText = "不支持此鼠标按钮";
constexpr std::string_view kScrollText = "滚动超出范围";
constexpr std::string_view kKeyText = "不支持此按键";
constexpr std::string_view kTextText = "文本最多 2000 字 / 6000 UTF-8 字节，且不能含空字符";

bool unit_coordinate(double value) {
  return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

bool scroll_distance(double value) {
  return std::isfinite(value) && value >= -120.0 && value <= 120.0;
}

// Counts Unicode scalar values of valid UTF-8: every byte that is not a continuation byte.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
}

struct Checker {
  std::optional<std::string_view> operator()(const ClientMessage::Ping& ping) const {
    if (ping.client_time && *ping.client_time > kLargestClientTime) {
      return "客户端时间戳无效";
    }
    return std::nullopt;
  }
  std::optional<std::string_view> operator()(const ClientMessage::Control& control) const {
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
    if (text.text.size() > kLongestTextBytes || character_count(text.text) > kLongestTextChars ||
        text.text.find('\0') != std::string::npos) {
      return kTextText;
    }
    return std::nullopt;
  }
  template <typename Other>
  std::optional<std::string_view> operator()(const Other&) const {
    return std::nullopt;
  }
};

}  // namespace

bool is_supported_key_code(std::string_view code) {
  return find_key_code(code).has_value();
}

std::optional<std::string_view> check_client_message(const ClientMessage& message) {
  return std::visit(Checker{}, message.kind);
}

}  // namespace vantorine
